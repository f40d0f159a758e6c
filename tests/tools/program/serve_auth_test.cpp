// What zx8-host serve accepts as an answer: the header's bytes as sent, a nonce
// of its own form within its lifetime and used once, nothing remembered for
// unanswered challenges; failed logins logged and slowed; a store that cannot
// answer is a fault (503), never a refusal.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "answers.h"
#include "program_fixture.h"

namespace hostprog {
namespace {

// Most tests here write their Authorization header themselves, so that they can send answers a
// well-behaved client would not: an odd user name, a made-up nonce, the same answer twice.
class AuthTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        AddUser("alice", "alice's password");
    }
    std::string Challenge(int port) { return HeaderOf(RawGet(port, "/"), "WWW-Authenticate"); }
    RawResponse Answered(int port, const std::string& authorization)
    {
        return RawGet(port, "/", "Authorization: " + authorization + "\r\n");
    }
    // Wall-clock seconds, because the issue time in a nonce is compared with it; a steady clock
    // has no relation to that time.
    static int64_t Now()
    {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};

TEST_F(AuthTest, TheHeaderReachesThePluginAsSent)
{
    // Taken literally, this name starts with a percent sign; decoded it would be Admin, a user the
    // test never adds. The login below can only succeed if the name stays undecoded from the
    // client to the greeting.
    AddUser("%41dmin", "admin's password");
    Server server(StoreArgs());
    // Decoded, %61lice would be alice, whose password this is.
    const RawResponse encoded =
        Answered(server.Port(), AnswerChallenge(Challenge(server.Port()), "%61lice", "alice's password"));
    EXPECT_EQ(encoded.status, 401);
    const Outcome admin = Get(server.Port(), "/", "%41dmin", "admin's password");
    EXPECT_EQ(admin.exitCode, 0) << admin.err << server.Log();
    EXPECT_EQ(admin.out, "Hello, %41dmin. You are authenticated in realm Test Realm.\n");
}

TEST_F(AuthTest, NoncesAreGoodWithinTheirLifetimeAndOnce)
{
    Server server(StoreArgs());
    const std::string challenge = Challenge(server.Port());
    // The first ten digits are the issue time.
    EXPECT_NEAR(std::stoll(NonceOf(challenge).substr(0, 10)) - 1000000000 + 1767225600, Now(), 5) << challenge;
    struct Case {
        const char* what;
        int64_t issuedSecondsAgo;
        int status;
    };
    // Ages keep clear of the limit of 300 seconds where a slow run could change the result: 240
    // leaves a minute to spare, and 301 only grows older. A negative age puts the issue time in
    // the future, here at Now() + 60.
    const Case cases[] = {
        {"four minutes old", 240, 200},
        {"just past the five-minute lifetime", 301, 401},
        {"dated a minute ahead", -60, 401},
    };
    for (const Case& c : cases) {
        const std::string nonce = NonceIssuedAt(Now() - c.issuedSecondsAgo);
        // The answer is computed over the nonce put in, with the right password, so the status
        // depends on the nonce alone. Each case has its own issue time and so never meets the
        // single-use rule.
        const std::string answer = AnswerChallenge(WithNonce(challenge, nonce), "alice", "alice's password");
        EXPECT_EQ(Answered(server.Port(), answer).status, c.status) << c.what;
    }
    // Several of the strings below carry a current issue time, so that age cannot be why they are
    // refused. What is wrong is the form: a leading zero, a minus sign, a count padded with zeros,
    // or one that is one above the largest signed 32-bit integer.
    const std::string now = NonceIssuedAt(Now()).substr(0, 10);
    const std::string foreign[] = {"93422351220", "0" + now.substr(1) + "7", now + "-0",
                                   now + "007",   now + "2147483648",        "Crappy_Nonce"};
    for (const std::string& nonce : foreign) {
        const std::string answer = AnswerChallenge(WithNonce(challenge, nonce), "alice", "alice's password");
        EXPECT_EQ(Answered(server.Port(), answer).status, 401) << nonce;
    }

    // The first challenge is still unused, as the answers above carried other nonces. The same
    // bytes sent twice must give 200, then 401.
    const std::string answer = AnswerChallenge(challenge, "alice", "alice's password");
    EXPECT_EQ(Answered(server.Port(), answer).status, 200);
    const RawResponse replay = Answered(server.Port(), answer);
    EXPECT_EQ(replay.status, 401);
    // Comparing rfind(..., 0) with 0 tests how the header starts: a refused replay comes with a
    // challenge, so that the client can try again.
    EXPECT_EQ(HeaderOf(replay, "WWW-Authenticate").rfind("ZX8 realm=\"Test Realm\", nonce=\"", 0), 0u);
    EXPECT_NE(server.Log().find("used already"), std::string::npos) << server.Log();
}

// The record of used nonces cannot be keyed by the nonce alone: bob's answer to a nonce alice has
// used is accepted, while alice's own second use is refused.
TEST_F(AuthTest, OneNonceAnsweredByTwoUsersIsNoReplay)
{
    AddUser("bob", "bob's password");
    Server server(StoreArgs());
    const std::string challenge = Challenge(server.Port());
    const std::string alice = AnswerChallenge(challenge, "alice", "alice's password");
    EXPECT_EQ(Answered(server.Port(), alice).status, 200);
    EXPECT_EQ(Answered(server.Port(), AnswerChallenge(challenge, "bob", "bob's password")).status, 200);
    EXPECT_EQ(Answered(server.Port(), alice).status, 401);
}

TEST_F(AuthTest, UnansweredChallengesLeaveNothingRemembered)
{
    Server server(StoreArgs());
    // 10 000 requests without an answer, on kept connections.
    std::vector<std::thread> clients;
    std::atomic<int> challenged{0};
    for (int c = 0; c < 10; ++c) {
        clients.emplace_back([&] {
            std::string batch;
            for (int i = 0; i < 1000; ++i) batch += "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            // Only the last request asks to close, so the thousand before it share one connection.
            // It also lacks a Host header, so the count below does not rely on its answer: ten
            // clients with 1000 requests each make the 10000.
            const RawResponse all = SendRaw(server.Port(), batch + "GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
            const std::string text = all.head + all.body;
            for (size_t at = 0; (at = text.find("HTTP/1.1 401", at)) != std::string::npos; ++at) ++challenged;
        });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_GE(challenged, 10000);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_NE(server.Log().find("; 0 answered nonces remembered"), std::string::npos) << server.Log();

    // The counterpart: one login must raise the count to 1, or the 0 above would prove nothing.
    Server again(StoreArgs());
    ASSERT_EQ(Get(again.Port(), "/", "alice", "alice's password").exitCode, 0);
    EXPECT_EQ(again.Stop(), 0);
    EXPECT_NE(again.Log().find("; 1 answered nonces remembered"), std::string::npos) << again.Log();
}

TEST_F(AuthTest, FailedLoginsAreLoggedWithoutSecretsAndSlowedDown)
{
    Server server(StoreArgs());
    std::string lastAnswer;
    // Each guess answers a fresh challenge, so it is refused for its password and not for a used
    // nonce. All five still get 401; the slowing starts with the attempt after them.
    for (int i = 0; i < 5; ++i) {
        lastAnswer = AnswerChallenge(Challenge(server.Port()), "alice", "guess " + std::to_string(i));
        EXPECT_EQ(Answered(server.Port(), lastAnswer).status, 401) << i;
    }
    const std::string log = server.Log();
    EXPECT_NE(
        log.find("client=127.0.0.1 method=GET path=/ status=401 user=alice verdict=refused reason=\"failed login"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("guess"), std::string::npos);
    // Adding 10 skips the nine characters of response= and the opening quote; the 32 characters
    // after that are the value that must not reach the log.
    EXPECT_EQ(log.find(lastAnswer.substr(lastAnswer.find("response=") + 10, 32)), std::string::npos);

    // The sixth guess comes too early, even with the right password.
    const RawResponse early =
        Answered(server.Port(), AnswerChallenge(Challenge(server.Port()), "alice", "alice's password"));
    EXPECT_EQ(early.status, 429);
    EXPECT_EQ(HeaderOf(early, "Retry-After"), "1");
    const Outcome told = Get(server.Port(), "/", "alice", "alice's password");
    EXPECT_EQ(told.exitCode, 11) << told.err;
    // A little longer than the one second that Retry-After promised. The two early attempts above
    // must not have stretched the wait, or the login below would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(Get(server.Port(), "/", "alice", "alice's password").exitCode, 0) << server.Log();
}

TEST_F(AuthTest, AWriterDoesNotHoldUpLookups)
{
    Server server(StoreArgs());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock, and the DELETE matches no row, so alice stays in
    // the store. In WAL mode readers carry on beside such a writer.
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE; DELETE FROM users WHERE 0;", nullptr, nullptr, nullptr), SQLITE_OK);
    const Outcome got = Get(server.Port(), "/", "alice", "alice's password");
    EXPECT_EQ(got.exitCode, 0) << got.err << server.Log();
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// A store of an older version, in rollback-journal mode, that another process
// keeps busy when the server starts: it stays in that mode, and a writer then
// locks lookups out.
TEST_F(AuthTest, AStoreLockedPastTheTimeoutIsAFaultNotARefusal)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
    // The SELECT inside the open transaction keeps a shared lock until COMMIT. The server has to
    // start while it is held, as leaving rollback-journal mode needs the store to itself.
    ASSERT_EQ(
        sqlite3_exec(db, "PRAGMA journal_mode = DELETE; BEGIN; SELECT count(*) FROM users;", nullptr, nullptr, nullptr),
        SQLITE_OK);
    Server server(StoreArgs());
    EXPECT_NE(server.Log().find("stays in its rollback-journal mode"), std::string::npos) << server.Log();
    const std::string challenge = Challenge(server.Port());
    // The COMMIT gives up the shared lock first; the exclusive one then keeps readers out too,
    // which it does in rollback-journal mode but would not in WAL mode.
    ASSERT_EQ(sqlite3_exec(db, "COMMIT; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);

    const RawResponse locked = Answered(server.Port(), AnswerChallenge(challenge, "alice", "alice's password"));
    EXPECT_EQ(locked.status, 503);
    EXPECT_FALSE(HeaderOf(locked, "Retry-After").empty());
    // Without a challenge the client is not led to think its password was wrong and ask for
    // another; Retry-After tells it to come back with the same one.
    EXPECT_TRUE(HeaderOf(locked, "WWW-Authenticate").empty());
    EXPECT_NE(server.Log().find("status=503 user=alice verdict=fault reason=\"store fault"), std::string::npos)
        << server.Log();
    const Outcome got = Get(server.Port(), "/", "alice", "alice's password");
    EXPECT_EQ(got.exitCode, 10) << got.err;
    EXPECT_NE(got.err.find("store"), std::string::npos) << got.err;

    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // With the lock gone the same login succeeds on the same running server, so the fault leaves
    // nothing behind that needs a restart.
    EXPECT_EQ(Get(server.Port(), "/", "alice", "alice's password").exitCode, 0) << server.Log();
}

}  // namespace
}  // namespace hostprog
