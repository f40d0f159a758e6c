// Store faults as an operator meets them: a refused change is never "done",
// a missing privilege is told as such and not as an outage, a command that
// fails leaves nothing behind, and options that do not apply are refused.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "answer_client.h"
#include "cluster.h"
#include "program_fixture.h"

namespace hostprog {
namespace {

// Puts a store into a faulty or restricted state, then runs zx8-host commands or a server against
// it and checks exit codes, messages and what the store holds afterwards. For store files
// StoredDigest reads the database directly, so a test need not believe the command's own report.
// The PostgreSQL tests build on the same User helper and pass a URI where the file tests pass a
// path, with the role in that URI deciding what the database allows.
bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Returns an empty string when the file cannot be opened or has no such user. Opening read-only
// without the create flag keeps the check itself from making a store file.
std::string StoredDigest(const std::filesystem::path& store, const std::string& user)
{
    sqlite3* db = nullptr;
    std::string digest;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* select = nullptr;
        // If there is no users table, select stays null; the SQLite calls below then return an
        // error or do nothing, and the digest stays empty.
        sqlite3_prepare_v2(db, "SELECT digest FROM users WHERE name = ?1", -1, &select, nullptr);
        sqlite3_bind_text(select, 1, user.c_str(), -1, SQLITE_TRANSIENT);
        // The text belongs to the statement, so it is copied into digest before the finalize frees
        // it.
        if (sqlite3_step(select) == SQLITE_ROW) digest = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
        sqlite3_finalize(select);
    }
    // Needed after a failed open as well, because SQLite normally hands out a handle even then.
    sqlite3_close(db);
    return digest;
}

class StoreFaultsTest : public ProgramTest {
protected:
    // Serves the commands that take a password: the input goes to standard input, where
    // --password-stdin has it read, and the location may be a path or a URI.
    Outcome User(const std::string& command, const std::string& location, const std::string& name,
                 const std::string& input)
    {
        return RunHost({"user", command, "--store", location, "--realm", realm, "--password-stdin", name}, input);
    }
};

TEST_F(StoreFaultsTest, APasswordChangeTheStoreRefusesIsNotReportedAsDone)
{
    AddUser("alice", "old password");
    const std::string before = StoredDigest(store, "alice");
    // An MD5 digest is 32 hex digits. Without this check, two failed reads would both be empty and
    // the comparison at the end would pass on nothing.
    ASSERT_EQ(before.size(), 32u);
    // An administrator's trigger that refuses every change of a digest.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER frozen BEFORE UPDATE ON users BEGIN SELECT RAISE(ABORT, 'digests are "
                           "frozen'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closed before the command runs, so that this connection cannot stand in the way of the
    // change; the trigger stays in the file.
    sqlite3_close(db);

    const Outcome changed = User("passwd", store.string(), "alice", "new password\n");
    EXPECT_EQ(changed.exitCode, 5) << changed.out << changed.err;
    EXPECT_FALSE(Has(changed.out, "changed the password")) << changed.out;
    EXPECT_TRUE(Has(changed.err, "refused the change")) << changed.err;
    // The trigger's own words must reach the operator, as they alone tell why the change was
    // refused.
    EXPECT_TRUE(Has(changed.err, "digests are frozen")) << changed.err;
    EXPECT_EQ(StoredDigest(store, "alice"), before);
}

TEST_F(StoreFaultsTest, AnAddWithoutAPasswordLeavesNoStoreBehind)
{
    // Two ways of giving no password: input that ends at once, and an empty line.
    for (const char* input : {"", "\n"}) {
        const Outcome added = User("add", store.string(), "alice", input);
        EXPECT_NE(added.exitCode, 0) << added.out;
        // The folder must hold nothing at all, neither a store nor a journal, so a command that
        // made its file before reading the password would fail here.
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << "after input \"" << input << "\"";
    }
    // With a password, the store is made as before.
    AddUser("alice", "a password");
    EXPECT_EQ(StoredDigest(store, "alice").size(), 32u);
}

TEST_F(StoreFaultsTest, StoreConnectionsAreRefusedForAStoreFile)
{
    AddUser("alice", "a password");
    // Run like an ordinary command because serve is expected to exit over the option and not to
    // start serving.
    const Outcome served = RunHost(
        {"serve", "--store", store.string(), "--realm", realm, "--listen", "127.0.0.1:0", "--store-connections", "4"});
    EXPECT_EQ(served.exitCode, 2) << served.err;
    EXPECT_TRUE(Has(served.err, "--store-connections applies to a PostgreSQL store")) << served.err;
}

TEST_F(StoreFaultsTest, AStoreFileRemovedOrReplacedUnderTheServerIsNoticedAndTold)
{
    using namespace std::chrono_literals;
    AddUser("alice", "pw-alice");
    // The same user and realm with another password, so that an answer served from the new file
    // could be told from one served from the old.
    const std::filesystem::path other = folder / "other.db";
    ASSERT_EQ(RunHost({"user", "add", "--store", other.string(), "--realm", realm, "--password-stdin", "alice"},
                      "another password\n")
                  .exitCode,
              0);
    for (const bool replace : {true, false}) {
        // Each round works on its own copy, so the store made at the start is still there for the
        // second round.
        const std::filesystem::path location = folder / (replace ? "replaced.db" : "removed.db");
        std::filesystem::copy_file(store, location);
        Server server({"--store", location.string(), "--realm", realm});
        AnswerClient client(server.Port());
        // Shows that the server does serve from this file before it is touched, so the 503 further
        // down comes from the swap or the removal.
        ASSERT_EQ(client.Exchange("/", "alice", "pw-alice").status, 200) << server.Log();
        if (replace) {
            // As an operator swaps in a new file: made beside it, then renamed over it.
            std::filesystem::copy_file(other, folder / "incoming.db");
            // The rename puts a new file under the old path in one step, while a descriptor opened
            // earlier still reads the old one. The server would get no read error from that.
            std::filesystem::rename(folder / "incoming.db", location);
        } else {
            std::filesystem::remove(location);
        }
        int status = 0;
        // The server may take a moment to notice: up to 40 tries with 100 ms between them, about 4
        // s, and the loop ends at the first 503.
        for (int i = 0; i < 40 && status != 503; ++i) {
            status = client.Exchange("/", "alice", "pw-alice").status;
            if (status != 503) std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(status, 503) << (replace ? "replaced" : "removed");
        // The new file's password gets no verdict either: the server neither goes on with the old
        // file nor quietly takes up the new one.
        EXPECT_EQ(client.Exchange("/", "alice", "another password").status, 503);
        EXPECT_TRUE(Has(server.Log(), "was removed or replaced after it was opened")) << server.Log();
    }
}

class PostgresFaultsTest : public StoreFaultsTest {
protected:
    void SetUp() override
    {
        PGTEST_REQUIRE_SERVER();
        StoreFaultsTest::SetUp();
        cluster = std::make_unique<pgtest::Cluster>();
    }
    // The URI carries no password, so a role needs only LOGIN to connect.
    std::string UriOf(const std::string& role) const
    {
        return "postgresql://" + role + "@127.0.0.1:" + std::to_string(cluster->Port()) + "/postgres";
    }

    // Made anew in SetUp for each test, so roles and tables from one test are not seen by the
    // next.
    std::unique_ptr<pgtest::Cluster> cluster;
};

TEST_F(PostgresFaultsTest, AnAddWithoutAPasswordMakesNoTables)
{
    const Outcome added = User("add", cluster->Uri(), "alice", "");
    EXPECT_NE(added.exitCode, 0) << added.out;
    // Asked of the database itself over the cluster's own connection, so it does not rest on what
    // the failed command reported.
    EXPECT_EQ(cluster->Sql("SELECT count(*) FROM pg_tables WHERE tablename LIKE 'zx8%'"), "0");
}

TEST_F(PostgresFaultsTest, AMissingPrivilegeIsToldAsSuchNotAsAnOutage)
{
    // Comes first because it creates the tables that the GRANT below names.
    ASSERT_EQ(User("add", cluster->Uri(), "alice", "pw-alice\n").exitCode, 0);
    // A server's role given the users but not the used nonces, and no right to provision.
    cluster->Sql("CREATE ROLE server LOGIN; GRANT SELECT ON zx8_store, zx8_users TO server");
    // Can log in but is granted nothing, so even reading the store's tables is denied.
    cluster->Sql("CREATE ROLE outsider LOGIN");

    // This role may read zx8_users but not write to it, so the add gets as far as the database and
    // is refused there.
    const Outcome provisioned = User("add", UriOf("server"), "bob", "pw-bob\n");
    EXPECT_EQ(provisioned.exitCode, 5) << provisioned.err;
    EXPECT_TRUE(Has(provisioned.err, "refuses this role")) << provisioned.err;
    EXPECT_TRUE(Has(provisioned.err, "permission denied for table zx8_users")) << provisioned.err;
    EXPECT_FALSE(Has(provisioned.err, "unavailable")) << provisioned.err;

    const Outcome listed = RunHost({"user", "list", "--store", UriOf("outsider")});
    EXPECT_EQ(listed.exitCode, 5) << listed.err;
    EXPECT_TRUE(Has(listed.err, "permission denied for table zx8_store")) << listed.err;
    // A denied read must not be mistaken for a database without a store, which would send the
    // operator looking in the wrong place.
    EXPECT_FALSE(Has(listed.err, "holds no zx8-host credential store")) << listed.err;

    Server server({"--store", UriOf("server"), "--realm", realm});
    AnswerClient client(server.Port());
    // The password is right each time, and the refusal must stay a 503 when repeated, not turn
    // into a 200 or a 401.
    for (int i = 0; i < 3; ++i) {
        const Reply reply = client.Exchange("/", "alice", "pw-alice");
        EXPECT_EQ(reply.status, 503) << "a store that cannot record the nonce is a fault, never a verdict";
    }
    const std::string log = server.Log();
    EXPECT_TRUE(Has(log, "database refuses this role")) << log;
    EXPECT_FALSE(Has(log, "database unavailable")) << log;
}

}  // namespace
}  // namespace hostprog
