// zx8-host: the reference host. It loads the ZX8 plug-in module at run time and
// uses it as a media host would: to serve and fetch over HTTP and RTSP, and to manage users.

#include <CLI/CLI.hpp>

#include <iostream>
#include <vector>

#include "tools/cli/commands.h"
#include "tools/cli/config_file.h"
#include "tools/client/secret_memory.h"
#include "tools/common/metrics.h"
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
    SetBuildVersion(ZX8_VERSION);
    Globals globals;
    Action action;
    AddCommands(app, globals, action);
    globals.args.assign(argv, argv + argc);
    // A settings file's lines go in as options before CLI11 parses (it reads no
    // settings file of a subcommand itself); the command line still wins.
    std::vector<std::string> expanded;
    try {
        expanded = WithConfigFile(app, globals.args);
    } catch (const ToolError& e) {
        std::cerr << "zx8-host: " << e.what() << "\n";
        return e.code;
    }
    std::vector<const char*> words;
    for (const std::string& word : expanded) words.push_back(word.c_str());
    try {
        app.parse(static_cast<int>(words.size()), words.data());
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
