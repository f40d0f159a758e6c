#pragma once
// Settings from a file: `zx8-host serve --config FILE`. One `key = value` a line,
// the keys being the subcommand's long options without their dashes, strings in
// double quotes, `#` or `;` starting a comment, `true`/`false` for a flag. The
// command line overrides the file: a key whose option is also given there is
// left out. A key the subcommand does not know is an error naming the key and its
// line; for the user commands, keys that only the servers know are passed over,
// so that one file serves a server and the commands that provision its store.

#include <CLI/CLI.hpp>

#include <map>
#include <string>
#include <vector>

namespace zx8tool {

// Adds --config FILE (and, with printable, --print-config) to the command.
void AddConfigOptions(CLI::App& command, bool printable);

// The arguments with the named file's settings inserted after the subcommand's
// name, where they precede what the command line says. Throws ToolError (kUsage)
// for a file that cannot be read, a line that is no setting, or an unknown key.
std::vector<std::string> WithConfigFile(const CLI::App& app, const std::vector<std::string>& args);

// The settings in effect for the command, one `key = value` a line, as a file
// for --config would hold them.
std::string EffectiveSettings(const CLI::App& command);

// The same as key and value; a setting that is not set has an empty value.
using Settings = std::map<std::string, std::string>;
Settings SettingsOf(const CLI::App& command);

// With --print-config given to the command: prints its settings and answers true.
bool PrintConfigIfAsked(const CLI::App& command);

}  // namespace zx8tool
