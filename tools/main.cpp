// zx8-host: the reference host. It loads the ZX8 plug-in module at run time and
// uses it as a media host would: to serve and fetch over HTTP and RTSP, and to manage users.

#include <CLI/CLI.hpp>

#include <iostream>

#include "tools/cli/commands.h"
#include "tools/cli/plugin_loading.h"
#include "tools/client/secret_memory.h"
#include "tools/common/tool_error.h"

int main(int argc, char** argv)
{
    using namespace zx8tool;
    // Passwords and stored digests pass through this process: it never dumps core.
    KeepSecretsOutOfCoreDumps();
    CLI::App app{
        "zx8-host: serve and fetch over HTTP and RTSP, and manage the users of a credential store, with the ZX8 "
        "authenticator plug-in"};
    app.set_version_flag("--version", std::string("zx8-host ") + ZX8_VERSION);
    app.require_subcommand(1);
    app.fallthrough();
    Globals globals;
    app.add_option("--plugin", globals.plugin, "The plug-in module (default: " + DefaultPluginPath().string() + ")");
    Action action;
    AddDemoCommand(app, globals, action);
    AddUserCommand(app, globals, action);
    AddServeCommand(app, globals, action);
    AddAuthServeCommand(app, globals, action);
    AddGetCommand(app, globals, action);
#if ZX8_HAVE_RTSP
    AddRtspServeCommand(app, globals, action);
    AddPlayCommand(app, globals, action);
#endif
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kOk : kUsage;
    }
    // The one place where an error becomes an exit code: every error of the
    // program's own carries its code (ToolError); anything else is a failure inside it.
    try {
        return action ? action() : kUsage;
    } catch (const ToolError& e) {
        std::cerr << "zx8-host: " << e.what() << "\n";
        return e.code;
    } catch (const std::exception& e) {
        std::cerr << "zx8-host: " << e.what() << "\n";
        return kFailure;
    }
}
