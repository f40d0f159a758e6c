/*
 * Parses a saved command line again against a freshly built set of commands and compares the
 * result with earlier settings. The parse fills throwaway objects, so a failed one leaves the
 * running server's settings alone.
 */
#include "tools/cli/settings_reload.h"

#include "tools/cli/commands.h"
#include "tools/common/tool_error.h"

namespace zx8tool {

Settings SettingsNow(const std::vector<std::string>& args)
{
    if (args.empty()) throw ToolError(kUsage, "no command line to read again");
    CLI::App app;
    Globals globals;
    Action action;  // made by the parse, never run
    AddCommands(app, globals, action);
    const std::vector<std::string> expanded = WithConfigFile(app, args);
    std::vector<const char*> argv;
    // These pointers borrow from expanded, which must stay unchanged until the parse is done.
    for (const std::string& word : expanded) argv.push_back(word.c_str());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        throw ToolError(kUsage, e.what());
    }
    // Descends to the innermost subcommand given, whose options are the ones wanted.
    const CLI::App* command = &app;
    while (!command->get_subcommands().empty()) command = command->get_subcommands().front();
    return SettingsOf(*command);
}

std::vector<std::string> ChangedKeys(const Settings& before, const Settings& now)
{
    std::vector<std::string> changed;
    for (const auto& [key, value] : now) {
        const auto was = before.find(key);
        // A key that before lacks counts as changed.
        if (was == before.end() || was->second != value) changed.push_back(key);
    }
    return changed;
}

}  // namespace zx8tool
