// The PostgreSQL store and used-nonce set against a real server started by the
// test: schema made once under parallel first use, names kept byte for byte,
// one answer per writer under concurrency, faults that are never verdicts, and
// recovery once the database is back.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <mutex>
#include <thread>

#include "cluster.h"
#include "tools/store/postgres/postgres_store.h"
#include "tools/store/postgres/postgres_used_nonces.h"

using namespace std::chrono_literals;
using zx8tool::PgFault;
using zx8tool::PgPool;
using zx8tool::PgPoolSettings;
using zx8tool::PostgresStore;
using zx8tool::PostgresStoreError;
using zx8tool::PostgresUsedNonces;
using Mark = zx8::host::UsedMark;

namespace {

const std::string kDigest(32, 'a');

int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
const std::string kOtherDigest(32, 'b');

// What the pool logged, kept for the test to read.
struct LogLines {
    std::mutex mutex;
    std::vector<std::string> lines;
    zx8tool::PgLog Sink()
    {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
    size_t Containing(const std::string& text)
    {
        std::lock_guard lock(mutex);
        size_t n = 0;
        for (const std::string& line : lines) n += line.find(text) != std::string::npos;
        return n;
    }
};

class PostgresStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PGTEST_REQUIRE_SERVER();
        cluster = std::make_unique<pgtest::Cluster>();
    }

    std::shared_ptr<PgPool> Pool(size_t connections = 4, std::chrono::milliseconds answerLimit = 5000ms)
    {
        PgPoolSettings settings;
        settings.uri = cluster->Uri();
        settings.connections = connections;
        settings.answerLimit = answerLimit;
        settings.reconnectPause = 100ms;
        return std::make_shared<PgPool>(settings, log.Sink());
    }
    std::unique_ptr<PostgresStore> Store(std::shared_ptr<PgPool> pool = nullptr)
    {
        return PostgresStore::Open(pool ? pool : Pool(), PostgresStore::Mode::CreateIfMissing, "Media");
    }

    std::unique_ptr<pgtest::Cluster> cluster;
    LogLines log;
};

TEST_F(PostgresStoreTest, ParallelFirstUseMakesOneStore)
{
    constexpr int kPrograms = 12;
    std::atomic<int> opened{0};
    std::vector<std::string> failures;
    std::mutex failuresMutex;
    std::vector<std::thread> programs;
    std::latch connected(kPrograms);
    for (int i = 0; i < kPrograms; ++i) {
        programs.emplace_back([&] {
            try {
                // Connected first, so that the creations meet.
                std::shared_ptr<PgPool> pool = Pool(1);
                pool->Use([](zx8tool::PgConnection& c) { c.Execute("SELECT 1"); }, PgPool::Retry::Never);
                connected.arrive_and_wait();
                if (Store(pool)->Realm() == "Media") ++opened;
            } catch (const std::exception& e) {
                std::lock_guard lock(failuresMutex);
                failures.push_back(e.what());
            }
        });
    }
    for (std::thread& t : programs) t.join();
    EXPECT_EQ(opened, kPrograms) << (failures.empty() ? "" : failures.front());
    EXPECT_EQ(cluster->Sql("SELECT count(*) FROM zx8_store"), "1");
    // A later program with another realm finds the first one's.
    EXPECT_EQ(PostgresStore::Open(Pool(), PostgresStore::Mode::CreateIfMissing, "Other")->Realm(), "Media");
}

TEST_F(PostgresStoreTest, OpeningChecksThatTheDatabaseHoldsAStoreOfThisSchema)
{
    try {
        PostgresStore::Open(Pool(), PostgresStore::Mode::MustExist);
        FAIL() << "an empty database opened as a store";
    } catch (const PostgresStoreError& e) {
        EXPECT_EQ(e.kind, PostgresStoreError::Kind::NoStore);
    }
    Store();
    cluster->Sql("UPDATE zx8_store SET version = 2");
    try {
        PostgresStore::Open(Pool(), PostgresStore::Mode::MustExist);
        FAIL() << "a store of another schema version opened";
    } catch (const PostgresStoreError& e) {
        EXPECT_EQ(e.kind, PostgresStoreError::Kind::Unsupported);
        EXPECT_NE(std::string(e.what()).find("version 2"), std::string::npos) << e.what();
    }
}

TEST_F(PostgresStoreTest, UsersAreKeptByTheirBytes)
{
    std::unique_ptr<PostgresStore> store = Store();
    // Not UTF-8, and a name that differs from another only after a NUL byte:
    // a text column would refuse the first and merge the second.
    const std::string latin1 = "J\xf6rg";
    const std::string withNul("ali\0ce", 6);
    EXPECT_EQ(store->Add(latin1, kDigest), PostgresStore::Write::Added);
    EXPECT_EQ(store->Add("ali", kOtherDigest), PostgresStore::Write::Added);
    EXPECT_EQ(store->Add(withNul, kDigest), PostgresStore::Write::Added);
    EXPECT_EQ(store->FetchDigest(latin1), kDigest);
    EXPECT_EQ(store->FetchDigest("ali"), kOtherDigest);
    EXPECT_EQ(store->FetchDigest(withNul), kDigest);
    EXPECT_EQ(store->FetchDigest("j\xf6rg"), std::nullopt);
    EXPECT_EQ(store->Users(), (std::vector<std::string>{"J\xf6rg", "ali", withNul}));

    EXPECT_EQ(store->Add("ali", kDigest), PostgresStore::Write::Exists);
    EXPECT_EQ(store->FetchDigest("ali"), kOtherDigest);
    EXPECT_EQ(store->Replace("ali", kDigest), PostgresStore::Write::Replaced);
    EXPECT_EQ(store->FetchDigest("ali"), kDigest);
    EXPECT_EQ(store->Replace("bob", kDigest), PostgresStore::Write::Missing);
    store->Put("bob", kOtherDigest);
    EXPECT_EQ(store->FetchDigest("bob"), kOtherDigest);
    EXPECT_TRUE(store->Remove("bob"));
    EXPECT_FALSE(store->Remove("bob"));
    EXPECT_EQ(store->FetchDigest("bob"), std::nullopt);
    EXPECT_THROW(store->Add("carol", "not a digest"), std::invalid_argument);
    EXPECT_THROW(store->Add("carol", std::string(32, 'A')), std::invalid_argument);
}

TEST_F(PostgresStoreTest, ParallelWritersOfOneNameGetOneAnswerEach)
{
    std::unique_ptr<PostgresStore> first = Store(Pool(8));
    std::unique_ptr<PostgresStore> second = Store(Pool(8));  // another machine of the farm
    constexpr int kWriters = 32;
    std::atomic<int> added{0}, exists{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, i] {
            PostgresStore& store = i % 2 == 0 ? *first : *second;
            const auto answer = store.Add("dave", std::string(32, "0123456789abcdef"[i % 16]));
            ++(answer == PostgresStore::Write::Added ? added : exists);
        });
    }
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(added, 1);
    EXPECT_EQ(exists, kWriters - 1);
}

TEST_F(PostgresStoreTest, ANonceIsRecordedOnceAcrossTheFarm)
{
    std::unique_ptr<PostgresStore> store = Store();
    PostgresUsedNonces serverA(Pool(8)), serverB(Pool(8));
    const int64_t expires = Now() + 300;
    constexpr int kAnswers = 32;
    for (const std::string nonce : {"12345678901234567890", "98765432109876543210"}) {
        std::atomic<int> accepted{0};
        std::vector<std::thread> answers;
        for (int i = 0; i < kAnswers; ++i) {
            answers.emplace_back(
                [&, i] { accepted += (i % 2 == 0 ? serverA : serverB).Mark(nonce, expires) == Mark::Fresh; });
        }
        for (std::thread& t : answers) t.join();
        EXPECT_EQ(accepted, 1) << nonce;
    }
    EXPECT_EQ(serverA.Mark("12345678901234567890", expires), Mark::AlreadyUsed);
}

TEST_F(PostgresStoreTest, ExpiredNoncesAreRemovedOnlyPastTheSkew)
{
    std::unique_ptr<PostgresStore> store = Store();
    PostgresUsedNonces nonces(store->Pool(), 30s);
    const int64_t now = Now();
    ASSERT_EQ(nonces.Mark("live", now + 240), Mark::Fresh);
    ASSERT_EQ(nonces.Mark("within-skew", now - 20), Mark::Fresh);
    ASSERT_EQ(nonces.Mark("gone", now - 40), Mark::Fresh);
    EXPECT_EQ(nonces.RemoveExpired(now), 1);
    EXPECT_EQ(nonces.Mark("within-skew", now + 300), Mark::AlreadyUsed)
        << "a row within the skew still refuses its nonce";
    EXPECT_EQ(nonces.Mark("gone", now + 300), Mark::Fresh);
    EXPECT_EQ(nonces.Remembered(), 3u);

    // In the background, too.
    cluster->Sql("INSERT INTO zx8_used_nonces VALUES ('\\x01', 1)");
    nonces.StartRemoving(50ms);
    for (int i = 0; i < 100 && cluster->Sql("SELECT count(*) FROM zx8_used_nonces WHERE expires = 1") != "0"; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(cluster->Sql("SELECT count(*) FROM zx8_used_nonces WHERE expires = 1"), "0");
}

TEST_F(PostgresStoreTest, ADatabaseThatIsDownIsAFaultAndItsReturnARecovery)
{
    std::shared_ptr<PgPool> pool = Pool(4);
    std::unique_ptr<PostgresStore> store = Store(pool);
    PostgresUsedNonces nonces(pool);
    ASSERT_EQ(store->Add("erin", kDigest), PostgresStore::Write::Added);
    ASSERT_EQ(store->FetchDigest("erin"), kDigest);

    cluster->Stop();
    // Neither "no such user" nor "already used": the store cannot tell.
    for (int i = 0; i < 10; ++i) {
        EXPECT_THROW(store->FetchDigest("erin"), PgFault);
        EXPECT_EQ(nonces.Mark("n" + std::to_string(i), Now() + 300), Mark::Fault);
        std::this_thread::sleep_for(30ms);
    }
    EXPECT_FALSE(pool->Healthy());
    EXPECT_EQ(log.Containing("database unavailable"), 1u) << "an outage is logged once";

    cluster->Start();
    std::optional<std::string> digest;
    for (int i = 0; i < 50 && !digest; ++i) {
        try {
            digest = store->FetchDigest("erin");
        } catch (const PgFault&) {
            std::this_thread::sleep_for(100ms);
        }
    }
    EXPECT_EQ(digest, kDigest);
    EXPECT_EQ(nonces.Mark("after", Now() + 300), Mark::Fresh);
    EXPECT_TRUE(pool->Healthy());
    EXPECT_EQ(log.Containing("database answers again"), 1u);
}

TEST_F(PostgresStoreTest, ALockedTableIsAFaultWithinTheLimitAndTheWaitingStatementIsCancelled)
{
    constexpr auto kLimit = 1000ms;
    std::shared_ptr<PgPool> pool = Pool(2, kLimit);
    std::unique_ptr<PostgresStore> store = Store(pool);
    ASSERT_EQ(store->Add("frank", kDigest), PostgresStore::Write::Added);
    // A session that holds the users table locked makes every reader wait.
    PGconn* locker = PQconnectdb(cluster->Uri().c_str());
    ASSERT_EQ(PQstatus(locker), CONNECTION_OK);
    PQclear(PQexec(locker, "BEGIN; LOCK TABLE zx8_users IN ACCESS EXCLUSIVE MODE"));
    const auto start = std::chrono::steady_clock::now();
    try {
        store->FetchDigest("frank");
        ADD_FAILURE() << "a lookup behind a lock answered";
    } catch (const PgFault& e) {
        EXPECT_EQ(e.kind, PgFault::Kind::Unavailable) << e.what();
    }
    // The limit is the limit: no second attempt after it.
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, kLimit);
    EXPECT_LT(took, kLimit * 3 / 2);
    // The abandoned statement's backend does not wait on: it was cancelled.
    const std::string waiting =
        "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'zx8-host' AND wait_event_type = 'Lock'";
    for (int i = 0; i < 25 && cluster->Sql(waiting) != "0"; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(cluster->Sql(waiting), "0") << "a backend still waits for the lock";
    PQclear(PQexec(locker, "ROLLBACK"));
    PQfinish(locker);
    EXPECT_EQ(store->FetchDigest("frank"), kDigest);
}

TEST_F(PostgresStoreTest, OpeningTellsATimeoutAndARefusalAsThemselvesNotAsNoStore)
{
    Store();
    cluster->Sql("CREATE ROLE outsider LOGIN");
    auto open = [&](const std::string& uri) {
        PgPoolSettings settings;
        settings.uri = uri;
        settings.answerLimit = 500ms;
        try {
            PostgresStore::Open(std::make_shared<PgPool>(settings, log.Sink()), PostgresStore::Mode::MustExist);
        } catch (const PgFault& e) {
            return std::optional<PgFault::Kind>(e.kind);
        } catch (const PostgresStoreError& e) {
            ADD_FAILURE() << "told as " << e.what();
        }
        return std::optional<PgFault::Kind>();
    };
    EXPECT_EQ(open("postgresql://outsider@127.0.0.1:" + std::to_string(cluster->Port()) + "/postgres"),
              PgFault::Kind::NotPermitted);
    PGconn* locker = PQconnectdb(cluster->Uri().c_str());
    ASSERT_EQ(PQstatus(locker), CONNECTION_OK);
    PQclear(PQexec(locker, "BEGIN; LOCK TABLE zx8_store IN ACCESS EXCLUSIVE MODE"));
    EXPECT_EQ(open(cluster->Uri()), PgFault::Kind::Unavailable);
    PQclear(PQexec(locker, "ROLLBACK"));
    PQfinish(locker);
}

TEST_F(PostgresStoreTest, AMissingPrivilegeIsARefusalToldOnceNotAnOutage)
{
    std::unique_ptr<PostgresStore> owner = Store();
    ASSERT_EQ(owner->Add("gus", kDigest), PostgresStore::Write::Added);
    // A server's role that was granted the users but not the used nonces.
    cluster->Sql("CREATE ROLE server LOGIN; GRANT SELECT ON zx8_store, zx8_users TO server");
    PgPoolSettings settings;
    settings.uri = "postgresql://server@127.0.0.1:" + std::to_string(cluster->Port()) + "/postgres";
    auto pool = std::make_shared<PgPool>(settings, log.Sink());
    std::unique_ptr<PostgresStore> store = PostgresStore::Open(pool, PostgresStore::Mode::MustExist);
    PostgresUsedNonces nonces(pool);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(store->FetchDigest("gus"), kDigest);
        EXPECT_EQ(nonces.Mark("n" + std::to_string(i), Now() + 300), Mark::Fault);
    }
    try {
        store->Add("hal", kDigest);
        ADD_FAILURE() << "added without the privilege";
    } catch (const PgFault& e) {
        EXPECT_EQ(e.kind, PgFault::Kind::NotPermitted) << e.what();
    }
    EXPECT_TRUE(pool->Healthy());
    EXPECT_EQ(log.Containing("database unavailable"), 0u);
    EXPECT_EQ(log.Containing("refuses this role"), 2u) << "each refusal once: the nonces, the users";
    EXPECT_EQ(log.Containing("zx8_used_nonces"), 1u);
}

TEST_F(PostgresStoreTest, AnIdleConnectionTheServerEndedIsReplacedNotUsed)
{
    std::shared_ptr<PgPool> pool = Pool(1);
    std::unique_ptr<PostgresStore> store = Store(pool);
    PostgresUsedNonces nonces(pool);
    ASSERT_EQ(nonces.Mark("before", Now() + 300), Mark::Fresh);
    // Ended while idle in the pool (an idle timeout, an administrator).
    cluster->Sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'zx8-host'");
    for (int i = 0; i < 50 && cluster->Sql("SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                                           "'zx8-host'") != "0";
         ++i)
        std::this_thread::sleep_for(20ms);
    // Recording is never repeated, so only a connection checked before use lets it through.
    EXPECT_EQ(nonces.Mark("after", Now() + 300), Mark::Fresh);
    EXPECT_TRUE(pool->Healthy());
    EXPECT_EQ(log.Containing("database unavailable"), 0u);
}

TEST_F(PostgresStoreTest, TheWaitForAFreeConnectionIsBounded)
{
    PgPoolSettings settings;
    settings.uri = cluster->Uri();
    settings.connections = 1;
    settings.waitLimit = 300ms;
    auto pool = std::make_shared<PgPool>(settings, log.Sink());
    std::latch holding(1);
    std::thread holder([&] {
        pool->Use(
            [&](zx8tool::PgConnection& connection) {
                connection.Execute("SELECT 1");
                holding.count_down();
                std::this_thread::sleep_for(1500ms);
            },
            PgPool::Retry::Never);
    });
    holding.wait();
    const auto start = std::chrono::steady_clock::now();
    try {
        pool->Use([](zx8tool::PgConnection& connection) { connection.Execute("SELECT 1"); }, PgPool::Retry::Never);
        ADD_FAILURE() << "got the only connection while it was in use";
    } catch (const PgFault& e) {
        EXPECT_NE(std::string(e.what()).find("stayed busy"), std::string::npos) << e.what();
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 1000ms);
    holder.join();
}

TEST_F(PostgresStoreTest, WorkersShareAFewConnections)
{
    std::shared_ptr<PgPool> pool = Pool(3);
    std::unique_ptr<PostgresStore> store = Store(pool);
    ASSERT_EQ(store->Add("gina", kDigest), PostgresStore::Write::Added);
    std::atomic<int> right{0};
    std::atomic<bool> done{false};
    std::atomic<int> mostConnections{0};
    std::thread watcher([&] {
        while (!done) {
            const int now =
                std::stoi(cluster->Sql("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'zx8-host'"));
            if (now > mostConnections) mostConnections = now;
            std::this_thread::sleep_for(5ms);
        }
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < 16; ++w) {
        workers.emplace_back([&] {
            for (int i = 0; i < 100; ++i) right += store->FetchDigest("gina") == kDigest;
        });
    }
    for (std::thread& t : workers) t.join();
    done = true;
    watcher.join();
    EXPECT_EQ(right, 1600);
    EXPECT_LE(mostConnections, 3);
    EXPECT_GE(mostConnections, 1);
    EXPECT_EQ(pool->RoundTrips() >= 1600u, true);
}

// --store values: what libpq reads, and never a password in an argument.
TEST(PostgresUri, PasswordsAndUnreadableUrisAreRefused)
{
    struct Case {
        const char* uri;
        bool accepted;
    };
    const Case cases[] = {
        {"postgresql://zx8@127.0.0.1:5432/farm", true},
        {"postgresql://zx8@db.example:5432/farm?sslmode=verify-full&passfile=/etc/zx8/pgpass", true},
        {"postgres:///farm?host=/run/postgresql", true},
        {"postgresql://zx8:s3cret-pw@127.0.0.1/farm", false},
        {"postgresql://zx8@127.0.0.1/farm?password=s3cret-pw", false},
        // libpq keeps the last of a repeated key, and decodes key names.
        {"postgresql://zx8@127.0.0.1/farm?password=s3cret-pw&password=", false},
        {"postgresql://zx8@127.0.0.1/farm?pass%77ord=s3cret-pw", false},
        {"postgresql://zx8@127.0.0.1/farm?%70assword=s3cret-pw&sslmode=disable", false},
        {"postgresql://zx8:s3cret-pw@127.0.0.1/farm?password=", false},
        {"postgresql://zx8:s3cret-pw@[::1]:5432,127.0.0.1:5433/farm", false},
        // libpq's own message would quote this value.
        {"postgresql://zx8@127.0.0.1/farm?password=s3cret-pw%zz", false},
        {"postgresql://zx8@127.0.0.1/farm?dbname=host%3Dx%20password%3Ds3cret-pw", false},
        {"postgresql://zx8@[::1]:5432,127.0.0.1:5433/farm?target_session_attrs=read-write", true},
        {"postgresql://zx8@127.0.0.1/farm?sslmode=sometimes", true},  // libpq's to refuse, at connect time
        {"postgresql://zx8@127.0.0.1/farm?no_such_option=1", false},
        {"postgresql://[::1/farm", false},
    };
    for (const Case& c : cases) {
        try {
            PostgresStore::CheckUri(c.uri);
            EXPECT_TRUE(c.accepted) << c.uri;
        } catch (const PostgresStoreError& e) {
            EXPECT_FALSE(c.accepted) << c.uri << ": " << e.what();
            EXPECT_EQ(e.kind, PostgresStoreError::Kind::BadUri);
            EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
        }
    }
}

TEST(PostgresUri, ConnectionStringsAreToldApartFromFileNames)
{
    for (const char* words : {"host=db user=zx8 password=s3cret-pw", "dbname=farm", "host=db pasword=s3cret-pw"})
        EXPECT_TRUE(PostgresStore::IsConnectionString(words)) << words;
    for (const char* file : {"users.db", "/var/lib/zx8/users.db", "a=b.db", "postgresql://zx8@db/farm"})
        EXPECT_FALSE(PostgresStore::IsConnectionString(file)) << file;
}

TEST(PostgresConnection, TlsIsUsedAsTheUriAsks)
{
    PGTEST_REQUIRE_SERVER();
    pgtest::ClusterOptions options;
    options.tls = true;
    pgtest::Cluster tls(options);
    pgtest::Cluster plain;
    struct Case {
        std::string uri;
        bool connects;
        bool encrypted;
    };
    const Case cases[] = {
        {tls.Uri() + "?sslmode=require", true, true},
        {tls.Uri() + "?sslmode=disable", true, false},
        // A self-signed certificate that nothing here trusts.
        {tls.Uri() + "?sslmode=verify-full&sslrootcert=" + (tls.Folder() / "data" / "server.crt").string(), false,
         false},
        {plain.Uri() + "?sslmode=require", false, false},
        {plain.Uri() + "?sslmode=prefer", true, false},
    };
    for (const Case& c : cases) {
        try {
            std::unique_ptr<zx8tool::PgConnection> connection = zx8tool::PgConnection::Connect(c.uri, 5000ms);
            EXPECT_TRUE(c.connects) << c.uri;
            EXPECT_EQ(connection->UsesTls(), c.encrypted) << c.uri;
        } catch (const PgFault& e) {
            EXPECT_FALSE(c.connects) << c.uri << ": " << e.what();
        }
    }
}

TEST(PostgresConnection, ThePasswordComesFromLibpqsPasswordFile)
{
    PGTEST_REQUIRE_SERVER();
    pgtest::ClusterOptions options;
    options.hbaFirst = {"host all farm 127.0.0.1/32 scram-sha-256"};
    pgtest::Cluster cluster(options);
    cluster.Sql("CREATE ROLE farm LOGIN PASSWORD 'pg-pass-1'");
    const std::string uri = "postgresql://farm@127.0.0.1:" + std::to_string(cluster.Port()) + "/postgres";
    const std::filesystem::path passfile = cluster.Folder() / "pgpass";
    {
        std::ofstream out(passfile);
        out << "127.0.0.1:" << cluster.Port() << ":*:farm:pg-pass-1\n";
    }
    std::filesystem::permissions(passfile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ::setenv("PGPASSFILE", "/nonexistent/pgpass", 1);
    EXPECT_THROW(zx8tool::PgConnection::Connect(uri, 5000ms), PgFault);
    ::setenv("PGPASSFILE", passfile.c_str(), 1);
    EXPECT_NO_THROW(zx8tool::PgConnection::Connect(uri, 5000ms));
    ::unsetenv("PGPASSFILE");
}

}  // namespace
