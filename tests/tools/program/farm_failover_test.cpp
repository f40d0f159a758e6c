// A farm whose database fails over: a primary with a synchronous standby (so a
// used nonce's row is on both before its answer is accepted), two servers given
// both in one multi-host URI. The primary is killed under load and the standby
// promoted: while there is no primary requests get 503, never 401; the servers
// find the new primary by themselves; and no answer accepted before the
// failover is accepted again after it.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "answer_client.h"
#include "cluster.h"
#include "program_fixture.h"

namespace hostprog {
namespace {

using namespace std::chrono_literals;

size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Waits until the SQL on the cluster answers the value; false after about ten seconds.
bool AwaitValue(const pgtest::Cluster& cluster, const std::string& sql, const std::string& value)
{
    for (int i = 0; i < 100; ++i) {
        if (cluster.Sql(sql) == value) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

class FarmFailoverTest : public ProgramTest {
protected:
    void SetUp() override
    {
        PGTEST_REQUIRE_SERVER();
        ProgramTest::SetUp();
        primary = std::make_unique<pgtest::Cluster>();
        const Outcome added = RunHost(
            {"user", "add", "--store", primary->Uri(), "--realm", realm, "--password-stdin", "alice"}, "pw-alice\n");
        ASSERT_EQ(added.exitCode, 0) << added.err;
        standby = pgtest::Cluster::StandbyOf(*primary);
        ASSERT_TRUE(AwaitValue(*primary, "SELECT count(*) FROM pg_stat_replication WHERE state = 'streaming'", "1"))
            << standby->Log();
        // Synchronous from now on: a commit on the primary waits until the standby has it.
        primary->Sql("ALTER SYSTEM SET synchronous_standby_names = '*'");
        primary->Sql("SELECT pg_reload_conf()");
        ASSERT_TRUE(AwaitValue(*primary, "SELECT sync_state FROM pg_stat_replication", "sync"));
        ASSERT_EQ(standby->Sql("SELECT pg_is_in_recovery()"), "t");
        uri = "postgresql://zx8@127.0.0.1:" + std::to_string(primary->Port()) +
              ",127.0.0.1:" + std::to_string(standby->Port()) +
              "/postgres?target_session_attrs=read-write&connect_timeout=2";
    }

    std::unique_ptr<pgtest::Cluster> primary, standby;
    std::string uri;
};

TEST_F(FarmFailoverTest, PrimaryKilledUnderLoadThenStandbyPromoted)
{
    std::unique_ptr<Server> a = std::make_unique<Server>(std::vector<std::string>{"--store", uri, "--realm", realm});
    std::unique_ptr<Server> b = std::make_unique<Server>(std::vector<std::string>{"--store", uri, "--realm", realm});
    const int ports[2] = {a->Port(), b->Port()};

    std::atomic<bool> stop{false}, killed{false};
    std::atomic<long> served{0}, unavailable{0}, refused{0}, other{0};
    std::mutex mutex;
    std::vector<std::string> acceptedBeforeKill, acceptedAfter;
    std::vector<std::thread> load;
    for (int i = 0; i < 8; ++i) {
        load.emplace_back([&, i] {
            AnswerClient client(ports[i % 2], "127.0.2." + std::to_string(i + 1));
            while (!stop) {
                const bool before = !killed;
                const Reply challenge = client.Get("/");
                if (challenge.status != 401) {
                    ++other;
                    continue;
                }
                const std::string answer = AnswerTo(challenge.wwwAuthenticate, "alice", "pw-alice");
                const Reply reply = client.Get("/", answer);
                if (reply.status == 200) {
                    ++served;
                    std::lock_guard lock(mutex);
                    // Answered before the kill began is known to be recorded before it.
                    (before && !killed ? acceptedBeforeKill : acceptedAfter).push_back(answer);
                } else if (reply.status == 503) {
                    ++unavailable;
                    if (reply.retryAfter.empty()) ++other;
                    std::this_thread::sleep_for(20ms);
                } else if (reply.status == 401) {
                    ++refused;
                } else {
                    ++other;
                }
            }
        });
    }
    std::this_thread::sleep_for(1500ms);
    killed = true;
    primary->Kill();
    // No primary: the standby refuses writes, so the servers cannot record a nonce.
    std::this_thread::sleep_for(1s);
    for (int port : ports) {
        AnswerClient client(port);
        const Reply reply = client.Exchange("/", "alice", "pw-alice");
        EXPECT_EQ(reply.status, 503) << "port " << port;
        EXPECT_FALSE(reply.retryAfter.empty());
    }
    standby->Promote();
    for (int port : ports) {
        AnswerClient client(port);
        int status = 0;
        for (int i = 0; i < 150 && status != 200; ++i) {
            status = client.Exchange("/", "alice", "pw-alice").status;
            if (status != 200) std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(status, 200) << "port " << port << " did not find the new primary";
    }
    std::this_thread::sleep_for(500ms);
    stop = true;
    for (std::thread& t : load) t.join();

    EXPECT_GT(acceptedBeforeKill.size(), 0u);
    EXPECT_GT(unavailable, 0);
    EXPECT_EQ(refused, 0) << "an outage answered as a refusal";
    EXPECT_EQ(other, 0);
    // Every answer accepted before the failover was on the standby too: refused now, at either server.
    // The last ones before the kill are those a lost commit would let through; of the earlier ones, a sample.
    AnswerClient replayA(ports[0]), replayB(ports[1]);
    long replayed = 0, tried = 0;
    const size_t recent = acceptedBeforeKill.size() > 1000 ? acceptedBeforeKill.size() - 1000 : 0;
    for (size_t i = 0; i < acceptedBeforeKill.size(); i += i < recent ? 10 : 1) {
        replayed += (i % 2 == 0 ? replayA : replayB).Get("/", acceptedBeforeKill[i]).status == 200;
        ++tried;
    }
    EXPECT_EQ(replayed, 0) << "of " << tried << " answers accepted before the failover, replayed";
    for (Server* server : {a.get(), b.get()}) {
        const std::string log = server->Log();
        EXPECT_GE(Occurrences(log, "database unavailable"), 1u) << log;
        EXPECT_EQ(Occurrences(log, "database unavailable"), Occurrences(log, "database answers again")) << log;
        EXPECT_GT(log.rfind("database answers again"), log.rfind("database unavailable")) << log;
    }
    RecordProperty("accepted_before", static_cast<int>(acceptedBeforeKill.size()));
    RecordProperty("unavailable", static_cast<int>(unavailable));
}

}  // namespace
}  // namespace hostprog
