#pragma once
// Finding and loading the plug-in for a subcommand, and naming its results.

#include <filesystem>
#include <memory>
#include <string>

#include "host/module.h"
#include "interfaces/result.h"

namespace zx8tool {

// The folder of the running program.
std::filesystem::path ExecutableDirectory();
// The module next to the program (the build's zx8auth.so), else the installed one.
std::filesystem::path DefaultPluginPath();
// Loads the module and checks that it is a ZX8 authenticator; throws ToolError (kPluginError).
std::unique_ptr<zx8::host::Module> LoadPlugin(const std::string& path);

std::string ResultText(zx8::Result result);

}  // namespace zx8tool
