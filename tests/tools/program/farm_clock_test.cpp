// Two servers of a farm whose clocks differ by 20 seconds, as NTP allows
// within the farm's 30: each accepts answers to the other's challenges, once
// in the whole farm, and neither accepts a nonce that has expired by both
// clocks or is dated further ahead than the farm's clocks may differ. The
// second server's clock is moved with libfaketime (Debian `faketime`), as
// `faketime -f -20s zx8-host serve ...` moves it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "answer_client.h"
#include "answers.h"
#include "cluster.h"
#include "program_fixture.h"

namespace hostprog {
namespace {

constexpr const char* kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
constexpr int kBehind = 20;

int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class FarmClockTest : public ProgramTest {
protected:
    void SetUp() override
    {
        PGTEST_REQUIRE_SERVER();
        if (!std::filesystem::exists(kFakeTime)) GTEST_SKIP() << "no libfaketime (install faketime to run this test)";
        ProgramTest::SetUp();
        cluster = std::make_unique<pgtest::Cluster>();
        const Outcome added = RunHost(
            {"user", "add", "--store", cluster->Uri(), "--realm", realm, "--password-stdin", "alice"}, "pw-alice\n");
        ASSERT_EQ(added.exitCode, 0) << added.err;
    }
    std::vector<std::string> ServeArgs() const { return {"--store", cluster->Uri(), "--realm", realm}; }

    std::unique_ptr<pgtest::Cluster> cluster;
};

// A server started with its clock the given seconds behind this one's.
std::unique_ptr<Server> ServeBehind(const std::vector<std::string>& args, int seconds)
{
    ::setenv("LD_PRELOAD", kFakeTime, 1);
    ::setenv("FAKETIME", ("-" + std::to_string(seconds) + "s").c_str(), 1);
    std::unique_ptr<Server> server;
    try {
        server = std::make_unique<Server>(args);
    } catch (...) {
        ::unsetenv("LD_PRELOAD");
        ::unsetenv("FAKETIME");
        throw;
    }
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("FAKETIME");
    return server;
}

TEST_F(FarmClockTest, ServersTwentySecondsApartAcceptEachOthersFreshNoncesAndNeitherExpiredOnes)
{
    std::unique_ptr<Server> ahead = std::make_unique<Server>(ServeArgs());
    std::unique_ptr<Server> behind = ServeBehind(ServeArgs(), kBehind);
    AnswerClient atAhead(ahead->Port()), atBehind(behind->Port());

    // The challenges each one issues carry its own clock: the moved one is really 20 s behind.
    const std::string fromAhead = atAhead.Get("/").wwwAuthenticate;
    const std::string fromBehind = atBehind.Get("/").wwwAuthenticate;
    ASSERT_FALSE(fromAhead.empty());
    ASSERT_FALSE(fromBehind.empty());
    const int64_t lag = std::stoll(NonceOf(fromAhead).substr(0, 10)) - std::stoll(NonceOf(fromBehind).substr(0, 10));
    ASSERT_GE(lag, kBehind - 1);
    ASSERT_LE(lag, kBehind + 1);

    // Fresh nonces, each answered at the other server: accepted, then refused as used by both.
    const std::string answerToAhead = AnswerChallenge(fromAhead, "alice", "pw-alice");
    const std::string answerToBehind = AnswerChallenge(fromBehind, "alice", "pw-alice");
    EXPECT_EQ(atBehind.Get("/", answerToAhead).status, 200) << "a nonce dated 20 s ahead\n" << behind->Log();
    EXPECT_EQ(atAhead.Get("/", answerToBehind).status, 200) << "a nonce 20 s old\n" << ahead->Log();
    for (AnswerClient* at : {&atAhead, &atBehind}) {
        EXPECT_EQ(at->Get("/", answerToAhead).status, 401);
        EXPECT_EQ(at->Get("/", answerToBehind).status, 401);
    }

    // Nonces dated by the true clock (the one ahead), each answered at both; a
    // margin of a few seconds either side keeps the cases off a second's edge.
    struct Case {
        const char* what;
        int64_t issuedAgo;
        int statusAhead;
        int statusBehind;
    };
    const Case cases[] = {
        {"near the end of the lifetime for both", 300 - kBehind - 5, 200, 200},
        {"expired for the one ahead only", 300 + 5, 401, 200},
        {"expired for both", 300 + kBehind + 5, 401, 401},
        {"a few seconds ahead of both", -5, 200, 200},
        {"within 30 s of the one ahead, beyond it for the one behind", -20, 200, 401},
        {"further ahead than the farm's clocks may differ", -(30 + 5), 401, 401},
    };
    int32_t random = 1000;
    for (const Case& c : cases) {
        for (const bool toAhead : {true, false}) {
            const std::string nonce = NonceIssuedAt(Now() - c.issuedAgo, ++random);
            const std::string answer = AnswerChallenge(WithNonce(fromAhead, nonce), "alice", "pw-alice");
            EXPECT_EQ((toAhead ? atAhead : atBehind).Get("/", answer).status, toAhead ? c.statusAhead : c.statusBehind)
                << c.what << (toAhead ? ", at the server ahead" : ", at the server behind");
        }
    }
    EXPECT_EQ(ahead->Stop(), 0);
    EXPECT_EQ(behind->Stop(), 0);
}

}  // namespace
}  // namespace hostprog
