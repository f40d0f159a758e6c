#pragma once
// Finding and loading the plug-in for a subcommand.

#include <filesystem>
#include <memory>
#include <string>

#include "host/module.h"

namespace zx8tool {

// The folder of the running program.
std::filesystem::path ExecutableDirectory();
// The module next to the program (the build's zx8auth.so), else the installed one.
std::filesystem::path DefaultPluginPath();
// Loads the module and checks that it is a ZX8 authenticator; throws ToolError (kPluginError).
std::unique_ptr<zx8::host::Module> LoadPlugin(const std::string& path);

}  // namespace zx8tool
