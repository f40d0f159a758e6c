// rtsp-serve and serve on one PostgreSQL database: the same users and one
// used-nonce set, so an answer is accepted once whichever protocol carries it,
// and the database's outage is a fault, not a refusal. The database is a real
// server started by the test.

#include <gtest/gtest.h>

#include <thread>

#include "cluster.h"
#include "rtsp_fixture.h"

namespace hostprog {
namespace {

class RtspFarmTest : public ProgramTest {
protected:
    void SetUp() override
    {
        PGTEST_REQUIRE_SERVER();
        ProgramTest::SetUp();
        cluster = std::make_unique<pgtest::Cluster>();
        store = cluster->Uri();
        AddUser("alice", "alice's password");
    }
    std::string Authorization(const std::string& challenge) const
    {
        return "Authorization: " + AnswerFor(challenge, "alice", "alice's password") + "\r\n";
    }

    std::unique_ptr<pgtest::Cluster> cluster;
};

TEST_F(RtspFarmTest, AnAnswerIsAcceptedOnceOverEitherProtocolAndAnOutageIsAFault)
{
    RtspServer rtsp(StoreArgs());
    Server http(StoreArgs());

    // Accepted over RTSP, then refused over HTTP; and the other way round.
    RtspConnection first(rtsp.Port());
    const std::string overRtsp = Authorization(first.Request("DESCRIBE", rtsp.Url("/test")).Header("WWW-Authenticate"));
    EXPECT_EQ(first.Request("DESCRIBE", rtsp.Url("/test"), overRtsp).status, 200) << rtsp.Log();
    EXPECT_EQ(RawGet(http.Port(), "/", overRtsp).status, 401) << http.Log();
    const std::string overHttp = Authorization(HeaderOf(RawGet(http.Port(), "/"), "WWW-Authenticate"));
    EXPECT_EQ(RawGet(http.Port(), "/", overHttp).status, 200) << http.Log();
    RtspConnection replayed(rtsp.Port());
    EXPECT_EQ(replayed.Request("DESCRIBE", rtsp.Url("/test"), overHttp).status, 401);
    EXPECT_NE(rtsp.Log().find("used already"), std::string::npos) << rtsp.Log();

    const Outcome played = RunHost({"play", rtsp.Url("/test"), "--user", "alice", "--password-stdin", "--prefs",
                                    (folder / "preferences").string(), "--frames", "5"},
                                   "alice's password\n");
    EXPECT_EQ(played.exitCode, 0) << played.err << rtsp.Log();

    // The database down: 503 with Retry-After and no challenge; up again, the same answer is good.
    RtspConnection during(rtsp.Port());
    const std::string answer = Authorization(during.Request("DESCRIBE", rtsp.Url("/test")).Header("WWW-Authenticate"));
    cluster->Stop();
    const RtspResponse down = during.Request("DESCRIBE", rtsp.Url("/test"), answer);
    EXPECT_EQ(down.status, 503) << down.head << rtsp.Log();
    EXPECT_NE(down.Header("Retry-After"), "") << down.head;
    EXPECT_EQ(down.Header("WWW-Authenticate"), "") << down.head;
    EXPECT_NE(rtsp.Log().find("status=503 user=alice verdict=fault reason=\"store fault"), std::string::npos)
        << rtsp.Log();
    cluster->Start();
    // Reconnecting may take a few tries; until then each answer is a fault, never a refusal.
    int status = 0;
    for (int i = 0; i < 100 && status != 200; ++i) {
        RtspConnection after(rtsp.Port());
        status = after.Request("DESCRIBE", rtsp.Url("/test"), answer).status;
        if (status != 200) {
            EXPECT_EQ(status, 503) << rtsp.Log();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_EQ(status, 200) << rtsp.Log();
}

}  // namespace
}  // namespace hostprog
