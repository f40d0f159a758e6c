/*
 * Runs an RTSP server and a player against each other in one process and checks both ways a login
 * can go. The server is started first with a gate on the given store and realm. The player then
 * asks for the same URL twice, with a wrong password and with the right one, both times with the
 * same client preferences. Each result is compared with what it should be, and the server is
 * stopped once both have been judged.
 */
#include "tools/cli/rtsp_demo.h"

#include <iostream>
#include <memory>

#include "host/byte_buffer.h"
#include "host/file_preferences.h"
#include "tools/client/client_prompt.h"
#include "tools/rtsp/rtsp_answer.h"
#include "tools/rtsp/rtsp_server.h"

namespace zx8tool {

namespace {

// endl flushes, so each step shows when it happens, even when the output is a pipe.
void Say(const std::string& line) { std::cout << line << std::endl; }

// Plays the URL once with the given password. Each call makes its own prompt source and responder,
// so nothing typed for one attempt reaches the next; only the preferences are shared. A failure
// kept by the prompt source is thrown instead of returning the result.
rtsp::PlayResult RunPlayer(const zx8::host::Module& module, const std::string& url,
                           std::shared_ptr<zx8::host::Preferences> preferences, const std::string& user,
                           std::string password, std::optional<std::filesystem::path> snapshot)
{
    auto source = std::make_shared<PromptSource>();
    source->user = user;
    source->password = std::move(password);
    source->uri = rtsp::PathOf(url);
    source->show = [](const std::string& line) { Say("    " + line); };
    ResponderSettings client;
    client.preferences = std::move(preferences);
    client.prompter = MakePrompter(source);
    rtsp::PlayRequest request;
    request.url = url;
    request.frames = 30;
    // With 30 frames asked for, the stream must bring at least 3 a second to be done in time.
    request.limit = std::chrono::seconds(10);
    request.snapshot = std::move(snapshot);
    request.answer = rtsp::Zx8ChallengeAnswer(std::make_shared<Zx8Responder>(module, client));
    request.trace = [](const std::string& line) { Say("    " + line); };
    rtsp::PlayResult result = rtsp::Play(request);
    if (source->failure) std::rethrow_exception(source->failure);
    return result;
}

}  // namespace

bool RunRtspDemo(const zx8::host::Module& module, RtspDemoInputs inputs)
{
    GateSettings gating;
    gating.realm = inputs.realm;
    gating.store = inputs.store;
    rtsp::RtspServeSettings settings;
    settings.gate = std::make_shared<ServerGate>(module, gating);
    settings.log = [](const std::string& line) { Say("    server: " + line); };
    settings.events = [](const LogEvent& event) { Say("    server: " + RenderEvent(event, LogFormat::Text)); };
    rtsp::RtspServer server(settings);
    // The URL can be built only after Start, which tells the port.
    const int port = server.Start();
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/test";
    Say("\n2. The RTSP server listens on " + url +
        " (a test pattern); a connection is authenticated by its first verified request");

    auto preferences = std::make_shared<zx8::host::FilePreferences>(inputs.folder / "preferences");
    zx8::host::KeptClientGuid(*preferences);

    Say("\n3. The player asks with a wrong password");
    const rtsp::PlayResult bad =
        RunPlayer(module, url, preferences, inputs.user, std::move(inputs.wrong), std::nullopt);
    // A refusal alone is not enough: a single media packet sent before it makes the demo fail.
    const bool badAsExpected = bad.outcome == rtsp::PlayResult::Outcome::Refused && bad.packets == 0;
    Say(std::string("    => ") +
        (badAsExpected ? "refused, and not one media packet sent" : "NOT as expected: " + bad.message));

    Say("\n4. The player asks with the right password, plays 30 frames and writes a snapshot");
    const std::filesystem::path snapshot = inputs.folder / "snapshot.png";
    const rtsp::PlayResult good =
        RunPlayer(module, url, preferences, inputs.user, std::move(inputs.password), snapshot);
    zx8::host::WipeString(inputs.password);
    // Done alone is not enough either: the frame count and the snapshot are checked too.
    const bool goodAsExpected =
        good.outcome == rtsp::PlayResult::Outcome::Done && good.frames >= 30 && good.snapshotWritten;
    Say(std::string("    => ") + (goodAsExpected ? "played: " + rtsp::Report(good) + "; snapshot " + snapshot.string()
                                                 : "NOT as expected: " + good.message));
    server.Stop();
    return badAsExpected && goodAsExpected;
}

}  // namespace zx8tool
