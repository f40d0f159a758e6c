// rtsp-serve run as a service would: its metrics under the rtsp label after a
// real player, its log as JSON lines, the packaged settings file accepted.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "metrics_scrape.h"
#include "rtsp_fixture.h"

namespace hostprog {
namespace {

class RtspOperationsTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        AddUser("alice", "alice's password");
    }
};

TEST_F(RtspOperationsTest, APlayerIsCountedUnderTheRtspLabelAndLoggedAsJson)
{
    std::vector<std::string> args = StoreArgs();
    args.insert(args.end(), {"--metrics-listen", "127.0.0.1:0", "--log-format", "json"});
    RtspServer server(args);
    const int metrics = MetricsPortOf(server.Log());
    ASSERT_NE(metrics, 0) << server.Log();
    Child player({"play", server.Url("/test"), "--user", "alice", "--password-stdin", "--prefs",
                  (folder / "preferences").string(), "--frames", "5"},
                 "alice's password\n");
    ASSERT_EQ(player.Wait(), 0) << player.Err() << server.Log();

    const std::string rtsp = "{protocol=\"rtsp\"";
    std::string text = Scrape(metrics);
    EXPECT_EQ(SampleOf(text, "zx8_requests_total" + rtsp + ",verdict=\"verified\"}"), 1) << text;
    EXPECT_EQ(SampleOf(text, "zx8_requests_total" + rtsp + ",verdict=\"refused\"}"), 0) << text;
    // The one challenge the player answered: an accepted RTSP answer makes no next one, which nothing would send.
    EXPECT_EQ(SampleOf(text, "zx8_challenges_total" + rtsp + "}"), 1) << text;
    EXPECT_EQ(SampleOf(text, "zx8_requests_total{protocol=\"http\",verdict=\"verified\"}"), 0) << text;
    // The player's connection was counted and, once it left, is no longer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (SampleOf(text, "zx8_open_connections" + rtsp + "}") != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        text = Scrape(metrics);
    }
    EXPECT_EQ(SampleOf(text, "zx8_open_connections" + rtsp + "}"), 0) << text;
    if (HavePrometheusTool("promtool")) {
        EXPECT_EQ(PromtoolComplaints(text), "");
    }
    EXPECT_NE(server.Log().find(R"("event":"request","protocol":"rtsp","client":"127.0.0.1","method":"DESCRIBE",)"
                                R"("path":"/test","status":200,"user":"alice","verdict":"verified")"),
              std::string::npos)
        << server.Log();
}

TEST_F(RtspOperationsTest, ThePackagedExampleFileIsAcceptedAndTheCommandLineWins)
{
    const Outcome o = RunHost(
        {"rtsp-serve", "--config", ZX8_SOURCE_DIR "/packaging/example.conf", "--realm", "Other", "--print-config"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find("store = \"/var/lib/zx8-host/users.db\"\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("realm = \"Other\"\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("session-timeout = \"60\"\n"), std::string::npos) << o.out;
}

}  // namespace
}  // namespace hostprog
