// zx8-host get: fetch a URL, answering a ZX8 challenge through the plug-in.

#include <iostream>
#include <memory>

#include "client_prompt.h"
#include "commands.h"
#include "terminal.h"
#include "tool_support.h"
#include "tools/http_client.h"

namespace zx8tool {

namespace {

struct GetOptions {
    std::string url;
    std::string user;
    std::string realm;
    std::string preferences;
    bool passwordStdin = false;
    bool verbose = false;
    std::string promptReplies = "inline";
};

// Checks the arguments before loading the plug-in, so bad input ends with kUsage even where the
// plug-in is missing. The body is the only thing written to standard output; warnings and the
// trace go to standard error.
int Get(const Globals& globals, const GetOptions& options)
{
    Url url;
    try {
        url = ParseUrl(options.url);
    } catch (const std::invalid_argument& e) {
        // Gives a malformed URL the usage exit code.
        throw ToolError(kUsage, e.what());
    }
    if (!options.user.empty()) CheckUserName(options.user);
    if (!options.realm.empty()) CheckRealm(options.realm);
    // The password is never an option, so a terminal or --password-stdin is needed even when
    // --user is given.
    if (!options.passwordStdin && !HaveTerminal())
        throw ToolError(kUsage, "no terminal to ask for the password on; give it with --password-stdin");
    std::unique_ptr<zx8::host::Module> module = LoadPlugin(globals.plugin);

    // The client GUID is kept in the preferences file; without one, it lasts for this run.
    std::shared_ptr<PreferenceStore> preferences;
    // A file named with --prefs wins over the default; an empty default path means preferences in
    // memory only.
    const std::filesystem::path file =
        options.preferences.empty() ? DefaultPreferenceFile() : std::filesystem::path(options.preferences);
    try {
        preferences = file.empty() ? std::make_shared<PreferenceStore>() : std::make_shared<PreferenceStore>(file);
        preferences->EnsureClientGuid();
    } catch (const std::exception& e) {
        // A file the user named must work, so its failure ends the command; trouble with the
        // default file costs only a warning and a fresh store in memory.
        if (!options.preferences.empty()) throw ToolError(kUsage, e.what());
        std::cerr << "zx8-host: warning: " << e.what() << "; the client GUID lasts for this run only\n";
        preferences = std::make_shared<PreferenceStore>();
    }

    auto source = std::make_shared<PromptSource>();
    // Left unset when no name was given, which is how the prompt knows to ask for one.
    if (!options.user.empty()) source->user = options.user;
    source->passwordStdin = options.passwordStdin;
    source->uri = url.path;
    auto say = [](const std::string& line) { std::cerr << line << "\n"; };
    if (options.verbose) source->show = say;

    FetchOptions fetch;
    fetch.client.preferences = preferences;
    fetch.client.promptTiming = TimingOf(options.promptReplies);
    fetch.client.prompter = MakePrompter(source);
    if (!options.realm.empty()) fetch.expectedRealm = options.realm;
    if (options.verbose) fetch.trace = say;
    const FetchResult result = FetchWithZx8(*module, url, fetch);
    // Comes before the switch, so that a failed prompt is reported with its own message and code,
    // not as the outcome it led to.
    if (source->failure) std::rethrow_exception(source->failure);

    using Outcome = FetchResult::Outcome;
    // Each outcome but Ok becomes a ToolError with the exit code for its kind; NotZx8 and
    // HttpError share kProtocolError.
    switch (result.outcome) {
        case Outcome::Ok:
            // Printed as received, with no line end added, so the output can be piped or saved.
            std::cout << result.body << std::flush;
            return kOk;
        case Outcome::Refused:
            throw ToolError(kRefused, "refused: " + result.message);
        case Outcome::NotZx8:
            throw ToolError(kProtocolError, result.message);
        case Outcome::RealmMismatch:
            throw ToolError(kRealmMismatch, "realm mismatch: " + result.message);
        case Outcome::Unanswered:
            throw ToolError(kUserError, result.message);
        case Outcome::HttpError:
            throw ToolError(kProtocolError, result.message);
        case Outcome::Unreachable:
            throw ToolError(kNetworkError, result.message);
    }
    // Reached only if the outcome holds a value that none of the cases names.
    return kFailure;
}

}  // namespace

void AddGetCommand(CLI::App& app, const Globals& globals, Action& action)
{
    // Kept alive by the callback and the action, which use it after this function returns.
    auto options = std::make_shared<GetOptions>();
    CLI::App* get = app.add_subcommand("get", "Fetch a URL, answering its ZX8 challenge; prints the body");
    get->add_option("url", options->url, "http://HOST:PORT/PATH")->required();
    get->add_option("--user", options->user, "The user name (asked for on the terminal when absent)");
    get->add_flag("--password-stdin", options->passwordStdin, "Read the password as one line of standard input");
    get->add_option("--realm", options->realm, "Answer only a challenge for this realm");
    get->add_option("--prefs", options->preferences, "Preferences file holding the client GUID");
    get->add_flag("-v,--verbose", options->verbose, "Show the exchange step by step on standard error");
    // The empty group hides this option from the help; the check still limits it to the two words.
    get->add_option("--prompt-replies", options->promptReplies, "When the prompt answers: inline or deferred")
        ->check(CLI::IsMember({"inline", "deferred"}))
        ->group("");
    get->callback([&globals, &action, options] { action = [&globals, options] { return Get(globals, *options); }; });
}

}  // namespace zx8tool
