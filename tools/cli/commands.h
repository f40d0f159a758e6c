#pragma once
// The subcommands. Each registers itself on the application and, when chosen,
// leaves the work to run in `action`; the work answers an exit code or throws ToolError.

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace zx8tool {

struct Globals {
    std::string plugin;             // --plugin PATH; empty: the default module
    std::vector<std::string> args;  // the command line as given, for a server that reads it again
};

using Action = std::function<int()>;

// Every subcommand and the global options, on the program's application.
void AddCommands(CLI::App& app, Globals& globals, Action& action);

void AddUserCommand(CLI::App& app, const Globals& globals, Action& action);
void AddServeCommand(CLI::App& app, const Globals& globals, Action& action);
void AddGetCommand(CLI::App& app, const Globals& globals, Action& action);
void AddDemoCommand(CLI::App& app, const Globals& globals, Action& action);
// RTSP: built where GStreamer's RTSP libraries are found (ZX8_HAVE_RTSP).
void AddRtspServeCommand(CLI::App& app, const Globals& globals, Action& action);
void AddPlayCommand(CLI::App& app, const Globals& globals, Action& action);

}  // namespace zx8tool
