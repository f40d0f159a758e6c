// zx8-host get: fetch a URL, answering a ZX8 challenge through the plug-in.

#include <iostream>
#include <memory>
#include <thread>

#include "tools/cli/client_options.h"
#include "tools/cli/commands.h"
#include "tools/cli/plugin_loading.h"
#include "tools/client/client_prompt.h"
#include "tools/client/preference_store.h"
#include "tools/client/terminal.h"
#include "tools/common/names.h"
#include "tools/common/tool_error.h"
#include "tools/http/zx8_fetch.h"

namespace zx8tool {

namespace {

struct GetOptions {
    std::string url;
    std::string user;
    std::string realm;
    std::string preferences;
    bool passwordStdin = false;
    bool verbose = false;
    bool location = false;
    bool pathAsIs = false;
    int maxRedirects = 5;
    double connectTimeout = 10;
    double maxTime = 0;
    std::string promptReplies = "inline";
};

// The answer through the client facade; a deferred prompt answers from a thread of its own.
Answerer MakeAnswerer(const zx8::host::Client& client, Prompter prompter, ReplyTiming timing)
{
    return [&client, prompter = std::move(prompter), timing](const std::string& challenge) {
        if (timing == ReplyTiming::Inline) return client.Answer(challenge, zx8::host::CredentialsCallback(prompter));
        std::vector<std::thread> prompts;
        zx8::host::ClientAnswer answer = client.Answer(
            challenge,
            zx8::host::PromptCallback([&](const zx8::host::Prompt& shown, zx8::host::CredentialsCompletion done) {
                prompts.emplace_back([&prompter, shown, done = std::move(done)]() mutable {
                    std::optional<zx8::host::Credentials> given = prompter(shown);
                    if (given)
                        done.Give(std::move(*given));
                    else
                        done.Cancel();
                });
            }));
        for (std::thread& prompt : prompts) prompt.join();
        return answer;
    };
}

int Get(const Globals& globals, const GetOptions& options)
{
    if (const std::string why = CurlSession::CheckUrl(options.url); !why.empty())
        throw ToolError(kUsage, options.url + ": " + why);
    if (!options.user.empty()) CheckUserName(options.user);
    if (!options.realm.empty()) CheckRealm(options.realm);
    if (!options.passwordStdin && !HaveTerminal())
        throw ToolError(kUsage, "no terminal to ask for the password on; give it with --password-stdin");
    std::unique_ptr<zx8::host::Module> module = LoadPlugin(globals.plugin);

    // The client GUID is kept in the preferences file; without one, it lasts for this run.
    const std::shared_ptr<PreferenceStore> preferences = OpenClientPreferences(options.preferences);

    auto source = std::make_shared<PromptSource>();
    if (!options.user.empty()) source->user = options.user;
    source->passwordStdin = options.passwordStdin;
    source->uri = options.url;
    auto say = [](const std::string& line) { std::cerr << line << "\n"; };
    if (options.verbose) source->show = [say](const std::string& line) { say("* " + line); };

    FetchSettings fetch;
    fetch.curl.connectTimeoutMs = static_cast<long>(options.connectTimeout * 1000);
    fetch.curl.maxTimeMs = static_cast<long>(options.maxTime * 1000);
    fetch.curl.pathAsIs = options.pathAsIs;
    if (options.verbose) fetch.curl.verbose = say;
    if (options.verbose) fetch.trace = say;
    if (!options.realm.empty()) fetch.expectedRealm = options.realm;
    fetch.maxRedirects = options.location ? options.maxRedirects : 0;
    const zx8::host::Client client(*module, zx8::host::ClientOptions{preferences});
    const FetchOutcome result = FetchWithZx8(
        options.url, MakeAnswerer(client, MakePrompter(source), TimingOf(options.promptReplies)), fetch,
        [](std::string_view piece) { std::cout.write(piece.data(), static_cast<std::streamsize>(piece.size())); });
    std::cout << std::flush;
    if (source->failure) std::rethrow_exception(source->failure);

    using Kind = FetchOutcome::Kind;
    const std::string retry = result.retryAfter.empty() ? "" : "; try again in " + result.retryAfter + " s";
    switch (result.kind) {
        case Kind::Ok:
            return kOk;
        case Kind::Refused:
            throw ToolError(kRefused, "refused: " + result.message);
        case Kind::NotZx8:
        case Kind::HttpError:
            throw ToolError(kProtocolError, result.message);
        case Kind::RealmMismatch:
            throw ToolError(kRealmMismatch, "realm mismatch: " + result.message);
        case Kind::Unanswered:
            // The user's own part (no password, no terminal) was told above; this is the challenge's.
            throw ToolError(kUnanswerable, result.message);
        case Kind::StoreFault:
            throw ToolError(kStoreFault, result.message + retry);
        case Kind::TooManyFailures:
            throw ToolError(kSlowedDown, result.message + retry);
        case Kind::Unreachable:
            throw ToolError(kNetworkError, result.message);
    }
    return kFailure;
}

}  // namespace

void AddGetCommand(CLI::App& app, const Globals& globals, Action& action)
{
    auto options = std::make_shared<GetOptions>();
    CLI::App* get = app.add_subcommand("get", "Fetch a URL, answering its ZX8 challenge; prints the body");
    get->add_option("url", options->url, "http://HOST:PORT/PATH (or https://)")->required();
    AddClientOptions(*get, options->user, options->passwordStdin, options->realm, options->preferences);
    get->add_flag("-v,--verbose", options->verbose,
                  "Show the exchange on standard error: * notes, > sent and < received header lines");
    get->add_flag("--path-as-is", options->pathAsIs, "Send /../ and /./ in the path as given");
    get->add_flag("-L,--location", options->location, "Follow redirects, within the same server only");
    get->add_option("--max-redirs", options->maxRedirects, "Redirects followed at most, with -L")
        ->capture_default_str()
        ->check(CLI::Range(0, 50));
    get->add_option("--connect-timeout", options->connectTimeout, "Seconds to wait for the connection")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    get->add_option("-m,--max-time", options->maxTime, "Seconds the whole exchange may take (0: no limit)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    get->add_option("--prompt-replies", options->promptReplies, "When the prompt answers: inline or deferred")
        ->check(CLI::IsMember({"inline", "deferred"}))
        ->group("");
    get->callback([&globals, &action, options] { action = [&globals, options] { return Get(globals, *options); }; });
}

}  // namespace zx8tool
