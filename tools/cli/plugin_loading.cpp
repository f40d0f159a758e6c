/*
 * Turns the given path, or a search around the running program when the path is empty, into a
 * loaded module, or into a ToolError when loading fails.
 */
#include "tools/cli/plugin_loading.h"

#include "tools/common/tool_error.h"

namespace zx8tool {

namespace fs = std::filesystem;

fs::path ExecutableDirectory()
{
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Where the link cannot be read, the current folder stands in for the program's.
    return ec ? std::filesystem::current_path() : self.parent_path();
}

fs::path DefaultPluginPath()
{
    const fs::path here = ExecutableDirectory();
    const fs::path beside = here / ZX8_MODULE_FILE_NAME;
    std::error_code ec;
    if (fs::exists(beside, ec)) return beside;
    const fs::path installed = (here / ZX8_MODULE_FROM_PROGRAM / ZX8_MODULE_FILE_NAME).lexically_normal();
    if (fs::exists(installed, ec)) return installed;
    // Neither file was found; the failure then comes from loading this path in LoadPlugin.
    return beside;
}

std::unique_ptr<zx8::host::Module> LoadPlugin(const std::string& path)
{
    auto module = std::make_unique<zx8::host::Module>(
        zx8::host::Module::Load(path.empty() ? DefaultPluginPath() : fs::path(path)));
    if (!module->Loaded())
        throw ToolError(kPluginError, module->Message() + (path.empty() ? " (choose one with --plugin PATH)" : ""));
    return module;
}

}  // namespace zx8tool
