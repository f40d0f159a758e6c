#pragma once
// The settings of a running server read again, as at its start: the same
// command line, with its settings file as the file says now (SIGHUP).

#include <string>
#include <vector>

#include "tools/cli/config_file.h"

namespace zx8tool {

// The settings of the subcommand the arguments name (argv[0] first), file and
// command line together. Throws ToolError (kUsage) when they no longer parse.
Settings SettingsNow(const std::vector<std::string>& args);

// The keys whose values differ between the two, in order.
std::vector<std::string> ChangedKeys(const Settings& before, const Settings& now);

}  // namespace zx8tool
