// zx8-host play: play an RTSP stream, answering its ZX8 challenge through the plug-in.

#include <filesystem>
#include <iostream>

#include "tools/cli/client_options.h"
#include "tools/cli/commands.h"
#include "tools/cli/plugin_loading.h"
#include "tools/client/zx8_responder.h"
#include "tools/common/log_safe.h"
#include "tools/common/tool_error.h"
#include "tools/rtsp/rtsp_answer.h"

namespace zx8tool {

namespace {

// Bound to the options in AddPlayCommand and read by PlayStream. An empty snapshot or caFile means
// the option was not given.
struct PlayOptions {
    std::string url;
    ClientCredentialOptions credentials;
    std::string snapshot;
    int frames = 60;
    double seconds = 15;
    bool verbose = false;
    std::string caFile;
};

// Refuses bad options before the plug-in is loaded and before any connection is made. Returns kOk
// only when the stream ended in Done; every other end is thrown as an exception that carries the
// exit code.
int PlayStream(const Globals& globals, const PlayOptions& options)
{
    try {
        // The check reports a bad URL as invalid_argument, which is turned into a usage error with
        // the same text.
        rtsp::CheckRtspUrl(options.url);
    } catch (const std::invalid_argument& e) {
        throw ToolError(kUsage, e.what());
    }
    CheckCredentialOptions(options.credentials);
    if (!options.snapshot.empty()) CheckFolderOf("--snapshot", options.snapshot);
    if (!options.caFile.empty() && !std::filesystem::is_regular_file(options.caFile))
        throw ToolError(kUsage, "--cacert " + options.caFile + ": no such file");
    std::unique_ptr<zx8::host::Module> module = LoadPlugin(globals.plugin);

    // The client GUID is kept in the preferences file; without one, it lasts for this run.
    const std::shared_ptr<zx8::host::Preferences> preferences = OpenClientPreferences(options.credentials.preferences);

    // Text from the server is in what -v shows: nothing of it may act on the terminal.
    auto say = [](const std::string& line) { std::cerr << LogSafe(line, 4096, Quotes::Keep) << "\n"; };
    // The source is given only the path of the URL. It is shared with the prompter, which leaves
    // any failure of the user's part in it for the check after Play.
    auto source = MakePromptSource(options.credentials, rtsp::PathOf(options.url));
    if (options.verbose) source->show = say;

    ResponderSettings answering;
    answering.preferences = preferences;
    answering.prompter = MakePrompter(source);
    answering.expectedRealm = ExpectedRealm(options.credentials);
    if (options.verbose) answering.trace = say;
    rtsp::PlayRequest request;
    request.url = options.url;
    request.caFile = options.caFile;
    request.frames = options.frames;
    // Fractions of a second are kept down to the millisecond: 0.1, the least the option accepts,
    // becomes 100.
    request.limit = std::chrono::milliseconds(static_cast<long>(options.seconds * 1000));
    // Left unset when no file was asked for; an empty path would still count as a value.
    if (!options.snapshot.empty()) request.snapshot = options.snapshot;
    request.answer = rtsp::Zx8ChallengeAnswer(std::make_shared<Zx8Responder>(*module, answering));
    if (options.verbose) request.trace = say;
    rtsp::PlayResult result;
    try {
        result = rtsp::Play(request);
    } catch (const std::runtime_error& e) {
        throw ToolError(kFailure, e.what());
    }
    // The user's own part (no terminal, no password) before the challenge's.
    if (source->failure) std::rethrow_exception(source->failure);

    // A stream that broke off after some packets is still reported before the failure is thrown,
    // so the user sees how far it got.
    if (result.packets > 0 || result.outcome == Outcome::Done)
        std::cout << rtsp::Report(result) << "; " << result.packets << " media packets" << std::endl;
    if (result.outcome != Outcome::Done) throw Failure({result.outcome, result.message});
    // Reached only after Done, so a snapshot from a run that failed is not announced here.
    if (result.snapshotWritten)
        std::cout << "snapshot " << options.snapshot << " (" << result.width << "x" << result.height << ")"
                  << std::endl;
    return kOk;
}

}  // namespace

// The options live in a shared_ptr because the parser fills them after this function returns and
// the action reads them later. globals and action are held by reference and must still exist then.
void AddPlayCommand(CLI::App& app, const Globals& globals, Action& action)
{
    auto options = std::make_shared<PlayOptions>();
    CLI::App* play =
        AddClientCommand(app, "play", "Play an RTSP stream, answering its ZX8 challenge; reports the frames",
                         options->url, "rtsp://HOST:PORT/PATH (or rtsps://)", options->credentials);
    play->add_option("--frames", options->frames, "Stop after so many decoded frames")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    play->add_option("--seconds", options->seconds, "Stop after so many seconds at the latest")
        ->check(CLI::Range(0.1, 86400.0))
        ->capture_default_str();
    play->add_option("--snapshot", options->snapshot,
                     "Write the last decoded frame to this PNG file (its folder must exist)");
    play->add_option("--cacert", options->caFile,
                     "rtsps: verify the server's certificate against the certificates of this PEM file instead of "
                     "the system's");
    play->add_flag("-v,--verbose", options->verbose, "Show the exchange step by step on standard error");
    // Parsing stores the action and plays nothing. The lambda has its own hold on the options, so
    // they last as long as the action does.
    play->callback(
        [&globals, &action, options] { action = [&globals, options] { return PlayStream(globals, *options); }; });
}

}  // namespace zx8tool
