// Gathered used-nonce records against a real server: many threads at once get
// one Fresh per key and share statements; replays inside one statement and
// across statements are refused; a database lost under a statement fails every
// record that waited on it, and records none.

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "cluster.h"
#include "tools/store/postgres/postgres_nonce_batches.h"
#include "tools/store/postgres/postgres_store.h"

using namespace std::chrono_literals;
using zx8tool::PgNonceBatches;
using zx8tool::PgPool;
using zx8tool::PgPoolSettings;
using zx8tool::PostgresStore;
using Mark = zx8::host::UsedMark;

namespace {

int64_t Later()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
               .count() +
           300;
}

class NonceBatchesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PGTEST_REQUIRE_SERVER();
        cluster = std::make_unique<pgtest::Cluster>();
        PostgresStore::Open(Pool(1), PostgresStore::Mode::CreateIfMissing, "Media");
    }

    std::shared_ptr<PgPool> Pool(size_t connections)
    {
        PgPoolSettings settings;
        settings.uri = cluster->Uri();
        settings.connections = connections;
        settings.reconnectPause = 100ms;
        return std::make_shared<PgPool>(settings, nullptr);
    }

    // A session that holds the used-nonce table so that inserts wait, until Release.
    void Hold()
    {
        locker = PQconnectdb(cluster->Uri().c_str());
        ASSERT_EQ(PQstatus(locker), CONNECTION_OK);
        PQclear(PQexec(locker, "BEGIN; LOCK TABLE zx8_used_nonces IN SHARE MODE"));
    }
    void Release()
    {
        if (locker == nullptr) return;
        PQclear(PQexec(locker, "COMMIT"));
        PQfinish(locker);
        locker = nullptr;
    }
    void TearDown() override { Release(); }

    // Waits until a statement is blocked on the held table.
    void AwaitBlockedStatement()
    {
        const std::string blocked =
            "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'zx8-host' AND wait_event_type = 'Lock'";
        for (int i = 0; i < 500 && cluster->Sql(blocked) == "0"; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(cluster->Sql(blocked), "1");
    }
    static void AwaitWaiting(const PgNonceBatches& batches, size_t count)
    {
        for (int i = 0; i < 1000 && batches.Waiting() < count; ++i) std::this_thread::sleep_for(5ms);
        ASSERT_EQ(batches.Waiting(), count);
    }

    std::unique_ptr<pgtest::Cluster> cluster;
    PGconn* locker = nullptr;
};

TEST_F(NonceBatchesTest, ManyThreadsAtOnceGetOneFreshPerKeyAndShareStatements)
{
    // Two servers' sets on one database; every key is asked by four threads, two on each.
    PgNonceBatches serverA(Pool(4), 1), serverB(Pool(4), 1);
    constexpr int kThreads = 64;
    constexpr int kKeys = 400;
    std::vector<std::atomic<int>> fresh(kKeys);
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    const int64_t expires = Later();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            PgNonceBatches& set = t % 2 == 0 ? serverA : serverB;
            for (int k = t % 16; k < kKeys; k += 16) {
                const Mark mark = set.Mark("key-" + std::to_string(k), expires);
                fresh[static_cast<size_t>(k)] += mark == Mark::Fresh;
                faults += mark == Mark::Fault;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(faults, 0);
    for (int k = 0; k < kKeys; ++k) EXPECT_EQ(fresh[static_cast<size_t>(k)], 1) << "key-" << k;
    EXPECT_EQ(cluster->Sql("SELECT count(*) FROM zx8_used_nonces"), std::to_string(kKeys));
    const uint64_t records = serverA.Records() + serverB.Records();
    const uint64_t statements = serverA.Statements() + serverB.Statements();
    EXPECT_EQ(records, uint64_t{kThreads} * kKeys / 16);
    // How many share a statement depends on the machine's speed (under a sanitizer
    // fewer); that they are gathered at all is pinned exactly by the test below.
    EXPECT_LT(statements, records) << "records were not gathered: " << statements << " statements";
}

TEST_F(NonceBatchesTest, ReplaysInsideOneStatementAndAcrossStatementsAreRefused)
{
    PgNonceBatches set(Pool(2), 1);
    ASSERT_EQ(set.Mark("before", Later()), Mark::Fresh);
    ASSERT_EQ(set.Statements(), 1u) << "a record alone is sent alone";

    // The first statement waits on the held table; the records behind it gather into the next.
    Hold();
    Mark first = Mark::Fault;
    std::thread blocked([&] { first = set.Mark("first", Later()); });
    AwaitBlockedStatement();
    const std::vector<std::string> keys = {"twice", "other", "twice", "before", "first", "thrice", "thrice", "thrice"};
    std::vector<Mark> marks(keys.size(), Mark::Fault);
    std::vector<std::thread> behind;
    for (size_t i = 0; i < keys.size(); ++i) behind.emplace_back([&, i] { marks[i] = set.Mark(keys[i], Later()); });
    AwaitWaiting(set, keys.size());
    Release();
    blocked.join();
    for (std::thread& t : behind) t.join();

    EXPECT_EQ(set.Statements(), 3u) << "the waiting records did not share one statement";
    EXPECT_EQ(first, Mark::Fresh);
    std::map<std::string, std::vector<Mark>> byKey;
    for (size_t i = 0; i < keys.size(); ++i) byKey[keys[i]].push_back(marks[i]);
    auto freshCount = [&](const std::string& key) {
        int n = 0;
        for (Mark m : byKey[key]) n += m == Mark::Fresh;
        return n;
    };
    EXPECT_EQ(freshCount("twice"), 1);
    EXPECT_EQ(freshCount("thrice"), 1);
    EXPECT_EQ(freshCount("other"), 1);
    EXPECT_EQ(byKey["before"], std::vector<Mark>{Mark::AlreadyUsed}) << "recorded by an earlier statement";
    EXPECT_EQ(byKey["first"], std::vector<Mark>{Mark::AlreadyUsed}) << "recorded by the statement before";
    for (const auto& [key, list] : byKey) {
        for (Mark m : list) EXPECT_NE(m, Mark::Fault) << key;
    }
    EXPECT_EQ(set.Mark("twice", Later()), Mark::AlreadyUsed);
    EXPECT_EQ(cluster->Sql("SELECT count(*) FROM zx8_used_nonces"), "5");
}

TEST_F(NonceBatchesTest, ADatabaseLostUnderAStatementFailsEveryRecordAndRecordsNone)
{
    PgNonceBatches set(Pool(2), 1);
    Hold();
    std::vector<Mark> marks(9, Mark::Fresh);
    std::vector<std::thread> threads;
    threads.emplace_back([&] { marks[0] = set.Mark("k0", Later()); });
    AwaitBlockedStatement();
    for (size_t i = 1; i < marks.size(); ++i)
        threads.emplace_back([&, i] { marks[i] = set.Mark("k" + std::to_string(i), Later()); });
    AwaitWaiting(set, marks.size() - 1);
    cluster->Kill();
    for (std::thread& t : threads) t.join();
    PQfinish(locker);
    locker = nullptr;
    for (size_t i = 0; i < marks.size(); ++i) EXPECT_EQ(marks[i], Mark::Fault) << "k" << i;

    // Back again: none of them was recorded, so each may be answered now.
    cluster->Start();
    Mark again = Mark::Fault;
    for (int i = 0; i < 50 && (again = set.Mark("k0", Later())) == Mark::Fault; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(again, Mark::Fresh);
    EXPECT_EQ(set.Mark("k8", Later()), Mark::Fresh);
}

}  // namespace
