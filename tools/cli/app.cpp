/*
 * Builds the command line by putting the global option and the subcommands on one application;
 * parsing then leaves the chosen command's work in action.
 */
#include "tools/cli/commands.h"
#include "tools/cli/plugin_loading.h"

namespace zx8tool {

void AddCommands(CLI::App& app, Globals& globals, Action& action)
{
    app.require_subcommand(1);
    // Lets --plugin also stand after a subcommand's name.
    app.fallthrough();
    app.add_option("--plugin", globals.plugin, "The plug-in module (default: " + DefaultPluginPath().string() + ")");
    AddDemoCommand(app, globals, action);
    AddUserCommand(app, globals, action);
    AddServeCommand(app, globals, action);
    AddGetCommand(app, globals, action);
#if ZX8_HAVE_RTSP
    AddRtspServeCommand(app, globals, action);
    AddPlayCommand(app, globals, action);
#endif
}

}  // namespace zx8tool
