// zx8-host play: play an RTSP stream, answering its ZX8 challenge through the plug-in.

#include <cstdio>
#include <iostream>

#include "tools/cli/client_options.h"
#include "tools/cli/commands.h"
#include "tools/cli/plugin_loading.h"
#include "tools/client/client_prompt.h"
#include "tools/client/terminal.h"
#include "tools/common/names.h"
#include "tools/common/tool_error.h"
#include "tools/rtsp/rtsp_answer.h"

namespace zx8tool {

namespace {

struct PlayOptions {
    std::string url;
    std::string user;
    std::string realm;
    std::string preferences;
    std::string snapshot;
    int frames = 60;
    double seconds = 15;
    bool passwordStdin = false;
    bool verbose = false;
};

int PlayStream(const Globals& globals, const PlayOptions& options)
{
    try {
        rtsp::CheckRtspUrl(options.url);
    } catch (const std::invalid_argument& e) {
        throw ToolError(kUsage, e.what());
    }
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
    source->uri = rtsp::PathOf(options.url);
    auto say = [](const std::string& line) { std::cerr << line << "\n"; };
    if (options.verbose) source->show = say;

    rtsp::AnswererSettings client;
    client.preferences = preferences;
    client.prompter = MakePrompter(source);
    rtsp::PlayRequest request;
    request.url = options.url;
    request.frames = options.frames;
    request.limit = std::chrono::milliseconds(static_cast<long>(options.seconds * 1000));
    if (!options.snapshot.empty()) request.snapshot = options.snapshot;
    request.answer =
        rtsp::Zx8ChallengeAnswer(std::make_shared<rtsp::Zx8Answerer>(*module, client),
                                 options.realm.empty() ? std::nullopt : std::optional<std::string>(options.realm));
    if (options.verbose) request.trace = say;
    rtsp::PlayResult result;
    try {
        result = rtsp::Play(request);
    } catch (const std::runtime_error& e) {
        throw ToolError(kFailure, e.what());
    }
    if (source->failure) std::rethrow_exception(source->failure);

    using Outcome = rtsp::PlayResult::Outcome;
    if (result.packets > 0 || result.outcome == Outcome::Played)
        std::cout << rtsp::Report(result) << "; " << result.packets << " media packets" << std::endl;
    switch (result.outcome) {
        case Outcome::Played:
            if (result.snapshotWritten)
                std::cout << "snapshot " << options.snapshot << " (" << result.width << "x" << result.height << ")"
                          << std::endl;
            return kOk;
        case Outcome::Refused:
            throw ToolError(kRefused, "refused: " + result.message);
        case Outcome::NotZx8:
        case Outcome::Unexpected:
            throw ToolError(kProtocolError, result.message);
        case Outcome::RealmMismatch:
            throw ToolError(kRealmMismatch, "realm mismatch: " + result.message);
        case Outcome::Unanswered:
            // The user's own part (no password, no terminal) was told above; this is the challenge's.
            throw ToolError(kUnanswerable, result.message);
        case Outcome::Unreachable:
            throw ToolError(kNetworkError, result.message);
        case Outcome::StoreFault:
            throw ToolError(kStoreFault, result.message);
        case Outcome::SlowedDown:
            throw ToolError(kSlowedDown, result.message);
        case Outcome::NoMedia:
            throw ToolError(kNoMedia, "no media: " + result.message);
    }
    return kFailure;
}

}  // namespace

void AddPlayCommand(CLI::App& app, const Globals& globals, Action& action)
{
    auto options = std::make_shared<PlayOptions>();
    CLI::App* play = app.add_subcommand("play", "Play an RTSP stream, answering its ZX8 challenge; reports the frames");
    play->add_option("url", options->url, "rtsp://HOST:PORT/PATH")->required();
    AddClientOptions(*play, options->user, options->passwordStdin, options->realm, options->preferences);
    play->add_option("--frames", options->frames, "Stop after so many decoded frames")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    play->add_option("--seconds", options->seconds, "Stop after so many seconds at the latest")
        ->check(CLI::Range(0.1, 86400.0))
        ->capture_default_str();
    play->add_option("--snapshot", options->snapshot, "Write the last decoded frame to this PNG file");
    play->add_flag("-v,--verbose", options->verbose, "Show the exchange step by step on standard error");
    play->callback(
        [&globals, &action, options] { action = [&globals, options] { return PlayStream(globals, *options); }; });
}

}  // namespace zx8tool
