// Players set up per second, and the time from a player's first request to its
// first decoded frame, with ZX8 in front of the RTSP server and with the server
// library's own Basic authentication as the reference (and no authentication
// at all, for scale). Server and players run in this process on loopback: each
// player is a real RTSP connection with its own depayloader and decoder. One more
// player stays connected through each round, as a live channel has viewers.
//
// Usage: zx8_rtsp_bench [--players N] [--parallel C] [--rounds R]

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/provisioning.h"
#include "tools/cli/store_option.h"
#include "tools/rtsp/rtsp_answer.h"
#include "tools/rtsp/rtsp_server.h"
#include "tools/store/deferred_user_store.h"
#include "tools/store/user_store.h"

namespace {

namespace fs = std::filesystem;
using namespace zx8tool::rtsp;

constexpr char kUser[] = "alice";
constexpr char kPassword[] = "bench password";
constexpr char kRealm[] = "Bench";

enum class Mode { Open, Basic, Zx8 };
const char* NameOf(Mode mode) { return mode == Mode::Open ? "none" : mode == Mode::Basic ? "Basic" : "ZX8"; }

struct Round {
    double playersPerSecond = 0;
    double firstFrameMedianMs = 0;
    double firstFrameP90Ms = 0;
    int failures = 0;
};

double Percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

ChallengeAnswer BasicAnswer()
{
    const std::string pair = std::string(kUser) + ":" + kPassword;
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size());
    const std::string value = std::string("Basic ") + encoded;
    g_free(encoded);
    return [value](const std::vector<std::string>&) { return ChallengeReply{value, true, {}}; };
}

Round RunRound(const zx8::host::Module& module, const std::shared_ptr<zx8tool::UserStore>& store, Mode mode,
               int players, int parallel)
{
    RtspServeSettings settings;
    if (mode == Mode::Zx8) {
        zx8tool::GateSettings auth;
        auth.realm = kRealm;
        auth.store = std::make_shared<zx8tool::DeferredUserStore>(store);  // as rtsp-serve answers by default
        settings.gate = std::make_shared<zx8tool::ServerGate>(module, auth);
    } else if (mode == Mode::Basic) {
        settings.basicUser = kUser;
        settings.basicPassword = kPassword;
    }
    RtspServer server(settings);
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.Start()) + "/test";

    ChallengeAnswer answer;
    if (mode == Mode::Basic) answer = BasicAnswer();
    if (mode == Mode::Zx8) {
        zx8tool::ResponderSettings client;
        client.preferences = std::make_shared<zx8::host::MemoryPreferences>();
        zx8::host::KeptClientGuid(*client.preferences);
        client.prompter = [](const zx8::host::Prompt&) {
            return std::optional<zx8::host::Credentials>({kUser, kPassword});
        };
        answer = Zx8ChallengeAnswer(std::make_shared<zx8tool::Zx8Responder>(module, client));
    }
    PlayRequest request;
    request.url = url;
    request.frames = 1;
    request.limit = std::chrono::seconds(10);
    request.answer = answer;
    // One player first, so that the shared media is up before the clock starts, and one
    // that stays for the whole round: a live channel has viewers, and the server library
    // answers 503 to a player that arrives just as the last one leaves shared media.
    Play(request);
    std::atomic<bool> roundOver{false};
    PlayRequest anchorRequest = request;
    anchorRequest.frames = 1 << 30;
    anchorRequest.limit = std::chrono::hours(1);
    anchorRequest.stop = &roundOver;
    std::thread anchor([&anchorRequest] { Play(anchorRequest); });

    std::atomic<int> next{0};
    std::mutex mutex;
    std::vector<double> firstFrames;
    Round round;
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < parallel; ++t) {
        threads.emplace_back([&] {
            while (next++ < players) {
                const PlayResult result = Play(request);
                std::lock_guard lock(mutex);
                if (result.outcome == PlayResult::Outcome::Done) {
                    firstFrames.push_back(result.firstFrameMs);
                } else if (++round.failures <= 3) {
                    std::fprintf(stderr, "%s: a player did not play: %s\n", NameOf(mode), result.message.c_str());
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    roundOver = true;
    anchor.join();
    server.Stop();
    round.playersPerSecond = static_cast<double>(firstFrames.size()) / seconds;
    round.firstFrameMedianMs = Percentile(firstFrames, 0.5);
    round.firstFrameP90Ms = Percentile(firstFrames, 0.9);
    return round;
}

int IntArgument(int argc, char** argv, const char* name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::max(1, std::atoi(argv[i + 1]));
    return fallback;
}

}  // namespace

int main(int argc, char** argv)
{
    const int players = IntArgument(argc, argv, "--players", 200);
    const int parallel = IntArgument(argc, argv, "--parallel", 8);
    const int rounds = IntArgument(argc, argv, "--rounds", 5);

    std::string folderPattern = (fs::temp_directory_path() / "zx8-rtsp-bench-XXXXXX").string();
    if (::mkdtemp(folderPattern.data()) == nullptr) return 1;
    const fs::path folder = folderPattern;
    int failed = 0;
    {
        const zx8::host::Module module = zx8::host::Module::Load(ZX8_MODULE_PATH);
        if (!module) {
            std::fprintf(stderr, "%s\n", module.Message().c_str());
            return 1;
        }
        zx8tool::StoreOpening opening;
        opening.create = true;
        opening.realmForNewStore = kRealm;
        const std::shared_ptr<zx8tool::UserStore> store =
            zx8tool::OpenUserStore((folder / "users.db").string(), opening);
        zx8::host::ProvisioningOptions provisioning;
        provisioning.realm = kRealm;
        provisioning.store = store;
        provisioning.databaseId = store->Location();
        if (!zx8::host::Provisioning(module, std::move(provisioning)).SetPassword(kUser, kPassword)) {
            std::fprintf(stderr, "the bench store cannot be made\n");
            return 1;
        }
        const Mode modes[] = {Mode::Open, Mode::Basic, Mode::Zx8};
        std::vector<Round> results[3];
        // The modes alternate, so that a slow moment of the machine is shared out.
        for (int r = 0; r < rounds; ++r)
            for (int m = 0; m < 3; ++m) results[m].push_back(RunRound(module, store, modes[m], players, parallel));

        Round median[3];
        for (int m = 0; m < 3; ++m) {
            std::vector<double> rate, p50, p90;
            for (const Round& round : results[m]) {
                rate.push_back(round.playersPerSecond);
                p50.push_back(round.firstFrameMedianMs);
                p90.push_back(round.firstFrameP90Ms);
                median[m].failures += round.failures;
            }
            median[m].playersPerSecond = Percentile(rate, 0.5);
            median[m].firstFrameMedianMs = Percentile(p50, 0.5);
            median[m].firstFrameP90Ms = Percentile(p90, 0.5);
            failed += median[m].failures;
        }
        std::printf(
            "\nRTSP players on loopback: %d players per round, %d at a time, median of %d rounds;\n"
            "each sets up (OPTIONS, DESCRIBE answered once, SETUP interleaved, PLAY), decodes one\n"
            "320x240 JPEG frame of the shared 30 frames/s test pattern and tears down.\n\n",
            players, parallel, rounds);
        std::printf("| Authentication | players set up/s | first frame, median ms | first frame, p90 ms | failed |\n");
        std::printf("|---|---|---|---|---|\n");
        for (int m = 0; m < 3; ++m)
            std::printf("| %s | %.1f | %.1f | %.1f | %d |\n", NameOf(modes[m]), median[m].playersPerSecond,
                        median[m].firstFrameMedianMs, median[m].firstFrameP90Ms, median[m].failures);
        std::printf("\nZX8 / Basic: players set up per second x%.3f, time to first frame (median) x%.3f\n",
                    median[2].playersPerSecond / median[1].playersPerSecond,
                    median[2].firstFrameMedianMs / median[1].firstFrameMedianMs);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    // A player that did not play makes the figures meaningless: the run fails.
    return failed == 0 ? 0 : 2;
}
