// The digests a farm's server keeps, so that an answer costs one round trip:
// a changed password or a removed user is refused by every server within a
// second of the change, also when the connection that hears of changes stops
// answering (its backend frozen) or is cut.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "answer_client.h"
#include "cluster.h"
#include "program_fixture.h"

namespace hostprog {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class FarmCacheTest : public ProgramTest {
protected:
    void SetUp() override
    {
        PGTEST_REQUIRE_SERVER();
        ProgramTest::SetUp();
        cluster = std::make_unique<pgtest::Cluster>();
        SetPassword("add", "pw-1");
    }
    void SetPassword(const std::string& command, const std::string& password)
    {
        const Outcome set =
            RunHost({"user", command, "--store", cluster->Uri(), "--realm", realm, "--password-stdin", "carol"},
                    password + "\n");
        ASSERT_EQ(set.exitCode, 0) << set.err;
    }
    // How long until the server refuses the password (at most 5 s).
    Clock::duration UntilRefused(AnswerClient& at, const std::string& password)
    {
        const auto start = Clock::now();
        while (at.Exchange("/", "carol", password).status == 200 && Clock::now() - start < 5s)
            std::this_thread::sleep_for(10ms);
        return Clock::now() - start;
    }
    // Waits until as many servers listen for changes, which each begins at its first lookup.
    void AwaitListeners(int count)
    {
        const std::string sql =
            "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'zx8-host listener' "
            "AND query IN ('LISTEN zx8_users', 'SELECT 1')";
        for (int i = 0; i < 100 && cluster->Sql(sql) != std::to_string(count); ++i) std::this_thread::sleep_for(20ms);
        ASSERT_EQ(cluster->Sql(sql), std::to_string(count));
        std::this_thread::sleep_for(50ms);
    }
    std::string ListenerPid()
    {
        return cluster->Sql("SELECT pid FROM pg_stat_activity WHERE application_name = 'zx8-host listener' LIMIT 1");
    }

    std::unique_ptr<pgtest::Cluster> cluster;
};

TEST_F(FarmCacheTest, AChangedPasswordIsRefusedEverywhereWithinASecond)
{
    Server a({"--store", cluster->Uri(), "--realm", realm}), b({"--store", cluster->Uri(), "--realm", realm});
    AnswerClient atA(a.Port()), atB(b.Port());
    // Looked up once, then kept: later answers cost the nonce's record alone.
    ASSERT_EQ(atA.Exchange("/", "carol", "pw-1").status, 200);
    ASSERT_EQ(atB.Exchange("/", "carol", "pw-1").status, 200);
    AwaitListeners(2);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(atA.Exchange("/", "carol", "pw-1").status, 200);
        ASSERT_EQ(atB.Exchange("/", "carol", "pw-1").status, 200);
    }
    SetPassword("passwd", "pw-2");
    EXPECT_LT(UntilRefused(atA, "pw-1"), 1s);
    EXPECT_LT(UntilRefused(atB, "pw-1"), 1s);
    EXPECT_EQ(atA.Exchange("/", "carol", "pw-2").status, 200);
    EXPECT_EQ(atB.Exchange("/", "carol", "pw-2").status, 200);

    // A change made in SQL is told as well.
    cluster->Sql("UPDATE zx8_users SET digest = repeat('0', 32)");
    EXPECT_LT(UntilRefused(atA, "pw-2"), 1s);
    EXPECT_LT(UntilRefused(atB, "pw-2"), 1s);
}

TEST_F(FarmCacheTest, AListenerThatStopsAnsweringOrIsCutDropsWhatItKept)
{
    Server a({"--store", cluster->Uri(), "--realm", realm});
    AnswerClient atA(a.Port());
    ASSERT_EQ(atA.Exchange("/", "carol", "pw-1").status, 200);
    AwaitListeners(1);
    ASSERT_EQ(atA.Exchange("/", "carol", "pw-1").status, 200);
    // Its backend frozen: notifications no longer arrive, and neither do heartbeats' answers.
    const std::string pid = ListenerPid();
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(::kill(std::stoi(pid), SIGSTOP), 0);
    const auto changed = Clock::now();
    SetPassword("passwd", "pw-2");
    UntilRefused(atA, "pw-1");
    const auto refusedAfter = Clock::now() - changed;
    ::kill(std::stoi(pid), SIGCONT);
    EXPECT_LT(refusedAfter, 1500ms);
    EXPECT_EQ(atA.Exchange("/", "carol", "pw-2").status, 200);

    // Cut: the connection is made again, and what was kept before counts for nothing.
    AwaitListeners(1);
    ASSERT_EQ(atA.Exchange("/", "carol", "pw-2").status, 200);
    ASSERT_EQ(atA.Exchange("/", "carol", "pw-2").status, 200);
    cluster->Sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'zx8-host listener'");
    cluster->Sql("UPDATE zx8_users SET digest = repeat('0', 32)");
    EXPECT_LT(UntilRefused(atA, "pw-2"), 1s);
}

}  // namespace
}  // namespace hostprog
