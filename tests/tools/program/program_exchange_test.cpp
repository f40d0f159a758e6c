// zx8-host serve driven by zx8-host get and by plain HTTP requests.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "host/client.h"
#include "program_fixture.h"

namespace hostprog {
namespace {

// Runs the server against its own client and against hand-written requests, to show which answers
// are let through and which get a 401 again. Get goes through the whole exchange as a user would,
// and its exit code tells the outcome: 0 for served, 3 for a refused login, 7 for an HTTP error on
// the path. RawGet sends a single request with the header it is given, so a test can replay, alter
// or garble an answer. Where the reason for a refusal matters, the test looks for it in the
// server's log.
class ServeTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        AddUser("alice", "alice's password");
    }
};

// Both timings of the store's answer: inside FetchCredentials, and after it returned.
class ServeTimingTest : public ServeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ServeTimingTest, RightPasswordIsServedWithThePrincipalAndWrongOneRefused)
{
    std::vector<std::string> args = StoreArgs();
    args.insert(args.end(), {"--store-replies", GetParam()});
    Server server(args);
    // With the two store timings of the suite, the two prompt timings make four combinations for
    // the right password.
    for (const char* prompt : {"inline", "deferred"}) {
        const Outcome good = Get(server.Port(), "/", "alice", "alice's password", {"--prompt-replies", prompt});
        EXPECT_EQ(good.exitCode, 0) << good.err << server.Log();
        EXPECT_EQ(good.out, "Hello, alice. You are authenticated in realm Test Realm.\n");
    }
    const Outcome bad = Get(server.Port(), "/", "alice", "not alice's password");
    EXPECT_EQ(bad.exitCode, 3) << bad.err;
    EXPECT_NE(bad.err.find("wrong user name or password"), std::string::npos) << bad.err;
    // The server's 401 page, as curl shows it; never the page behind it.
    EXPECT_EQ(bad.out.find("Hello"), std::string::npos) << bad.out;
    // An unknown name ends with the same exit code as a wrong password, even with a password that
    // is right for someone else.
    const Outcome stranger = Get(server.Port(), "/", "mallory", "alice's password");
    EXPECT_EQ(stranger.exitCode, 3) << stranger.err;
}
INSTANTIATE_TEST_SUITE_P(StoreReplies, ServeTimingTest, ::testing::Values("inline", "deferred"));

TEST_F(ServeTest, PlainRequestWithoutAnswerGetsTheChallenge)
{
    Server server(StoreArgs());
    const RawResponse response = RawGet(server.Port(), "/");
    EXPECT_EQ(response.status, 401);
    const std::string challenge = HeaderOf(response, "WWW-Authenticate");
    EXPECT_EQ(challenge.rfind("ZX8 realm=\"Test Realm\", nonce=\"", 0), 0u) << challenge;
    // Every challenge carries a new nonce.
    EXPECT_NE(HeaderOf(RawGet(server.Port(), "/"), "WWW-Authenticate"), challenge);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(ServeTest, ClientsAtTheSameTimeEachGetTheirOwnExchange)
{
    AddUser("bob", "bob's password");
    Server server(StoreArgs());
    std::vector<std::thread> clients;
    // Sized before the threads start: each one writes only its own element, so no lock is needed
    // and nothing moves while they run.
    std::vector<Outcome> outcomes(8);
    for (size_t i = 0; i < outcomes.size(); ++i) {
        clients.emplace_back([&, i] {
            // The index picks both user and password: 0 is alice right, 1 bob right, 2 alice
            // wrong, 3 bob wrong, and 4 to 7 repeat that, so each mix runs twice.
            const bool alice = i % 2 == 0;
            const bool right = i % 4 < 2;
            outcomes[i] = Get(server.Port(), "/", alice ? "alice" : "bob",
                              std::string(alice ? "alice's" : "bob's") + (right ? " password" : " guess"));
        });
    }
    // The outcomes may be read only after this, and a thread destroyed without being joined would
    // end the test program.
    for (std::thread& client : clients) client.join();
    for (size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].exitCode, i % 4 < 2 ? 0 : 3) << i << ": " << outcomes[i].err;
        // The page has to name the user who asked; another name would mean that two exchanges were
        // mixed up.
        if (i % 4 < 2) {
            EXPECT_NE(outcomes[i].out.find(i % 2 == 0 ? "alice" : "bob"), std::string::npos);
        }
    }
}

// Answers written by a client-side authenticator of this test, sent as plain requests.
TEST_F(ServeTest, PlainAnswersAreServedWhenRightAndChallengedWhenWrong)
{
    Server server(StoreArgs());
    const zx8::host::Module module = zx8::host::Module::Load(ZX8_MODULE_PATH);
    ASSERT_TRUE(module) << module.Message();
    const zx8::host::Client client(module, {std::make_shared<zx8::host::MemoryPreferences>()});
    // Fetches a new challenge on each call, because an answer fits only the nonce it was made for.
    // The wrong answer below therefore differs from the right one in its password, not in a stale
    // nonce.
    auto answer = [&](const std::string& password) {
        const std::string challenge = HeaderOf(RawGet(server.Port(), "/"), "WWW-Authenticate");
        return client
            .Answer(challenge, zx8::host::CredentialsCallback([password](const zx8::host::Prompt&) {
                        return std::optional<zx8::host::Credentials>({"alice", password});
                    }))
            .authorization;
    };
    const RawResponse refused = RawGet(server.Port(), "/", "Authorization: " + answer("wrong") + "\r\n");
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(HeaderOf(refused, "WWW-Authenticate").rfind("ZX8 realm=\"Test Realm\"", 0), 0u);
    EXPECT_NE(server.Log().find("the answer did not verify"), std::string::npos) << server.Log();

    const RawResponse served = RawGet(server.Port(), "/", "Authorization: " + answer("alice's password") + "\r\n");
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(HeaderOf(served, "X-ZX8-Principal"), "alice");
}

TEST_F(ServeTest, MalformedOrForeignAnswersAreChallengedAndTheServerCarriesOn)
{
    Server server(StoreArgs());
    // The entries fail in different ways: parameters missing, a nonce given twice or left
    // unclosed, stray quotes, another scheme, a scheme name cut short. The same ordinary 401 with
    // a challenge is expected for each, not a dropped connection.
    const char* answers[] = {
        "ZX8",
        "zx8 username=\"alice\"",
        "ZX8 username=\"alice\", nonce=\"1\", response=\"00000000000000000000000000000000\"",
        "ZX8 username=\"alice\", nonce=\"1\", nonce=\"2\", response=\"x\"",
        "ZX8 username=\"alice\", GUID=\"g\", nonce=\"",
        "ZX8 ====\"\"\"",
        "Basic YWxpY2U6YWxpY2UncyBwYXNzd29yZA==",
        "ZX",
    };
    for (const char* answer : answers) {
        const RawResponse response = RawGet(server.Port(), "/", std::string("Authorization: ") + answer + "\r\n");
        EXPECT_EQ(response.status, 401) << answer;
        EXPECT_EQ(HeaderOf(response, "WWW-Authenticate").rfind("ZX8 realm=", 0), 0u) << answer;
    }
    // Only "not 200" is asked for, so a header this long may be turned down with whatever error
    // status, before the login is looked at or after.
    const RawResponse tooLong =
        RawGet(server.Port(), "/", "Authorization: ZX8 username=\"" + std::string(5000, 'a') + "\"\r\n");
    EXPECT_NE(tooLong.status, 200);
    EXPECT_EQ(Get(server.Port(), "/", "alice", "alice's password").exitCode, 0) << server.Log();
}

TEST_F(ServeTest, AnAnswerIsGoodOnceAndReplayIsChallenged)
{
    Server server(StoreArgs());
    // With --verbose the client shows the header it sent on standard error, which is where the
    // test gets a used answer from.
    const Outcome first = Get(server.Port(), "/", "alice", "alice's password", {"--verbose"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::string marker = "Authorization: ";
    const size_t at = first.err.find(marker);
    ASSERT_NE(at, std::string::npos) << first.err;
    const std::string answer = first.err.substr(at + marker.size(), first.err.find('\n', at) - at - marker.size());
    EXPECT_EQ(answer.find("alice's password"), std::string::npos);

    // Sent again byte for byte, so the response still matches its nonce; what refuses it is that
    // the nonce was spent by the first success, as the log has to say.
    const RawResponse replay = RawGet(server.Port(), "/", "Authorization: " + answer + "\r\n");
    EXPECT_EQ(replay.status, 401);
    EXPECT_NE(server.Log().find("used already"), std::string::npos) << server.Log();

    // The used answer under a fresh nonce, its own nonce following as nonceX: a key
    // that only begins with "nonce" is another parameter, so the fresh nonce is the
    // one verified, and the old response does not match it.
    const auto nonceOf = [](const std::string& header) {
        // 7 is the length of nonce=" with its quote, so start is the first character of the value.
        const size_t start = header.find("nonce=\"") + 7;
        return header.substr(start, header.find('"', start) - start);
    };
    const std::string used = nonceOf(answer);
    const std::string fresh = nonceOf(HeaderOf(RawGet(server.Port(), "/"), "WWW-Authenticate"));
    ASSERT_FALSE(fresh.empty());
    std::string disguised = answer;
    disguised.replace(disguised.find("nonce=\"" + used + "\""), 9 + used.size(), "nonce=\"" + fresh + "\"");
    disguised += ", nonceX=\"" + used + "\"";
    EXPECT_EQ(RawGet(server.Port(), "/", "Authorization: " + disguised + "\r\n").status, 401) << disguised;
}

// A used answer dressed up with a fresh nonce, in a key of its own or as a second
// nonce, is refused; the fresh nonce stays good for its own answer.
TEST_F(ServeTest, UsedAnswerWithAFreshNonceBesideItIsRefusedAndTheFreshNonceStaysUnused)
{
    Server server(StoreArgs());
    const zx8::host::Module module = zx8::host::Module::Load(ZX8_MODULE_PATH);
    ASSERT_TRUE(module) << module.Message();
    const zx8::host::Client client(module, {std::make_shared<zx8::host::MemoryPreferences>()});
    const zx8::host::CredentialsCallback alice = [](const zx8::host::Prompt&) {
        return std::optional<zx8::host::Credentials>({"alice", "alice's password"});
    };
    const std::string used =
        client.Answer(HeaderOf(RawGet(server.Port(), "/"), "WWW-Authenticate"), alice).authorization;
    // This has to succeed: only a served answer has a used nonce, and the cases below depend on
    // that.
    ASSERT_EQ(RawGet(server.Port(), "/", "Authorization: " + used + "\r\n").status, 200);

    // Kept for the rest of the test: the three dressed answers and the good one at the end all use
    // the nonce of this one challenge.
    const std::string challenge = HeaderOf(RawGet(server.Port(), "/"), "WWW-Authenticate");
    const size_t at = challenge.find("nonce=\"");
    ASSERT_NE(at, std::string::npos) << challenge;
    const std::string fresh = challenge.substr(at + 7, challenge.find('"', at + 7) - at - 7);
    // The fresh nonce comes in three places: after the old parameters under another key, after
    // them as a second nonce, and ahead of them so that it is the first nonce read. substr(4)
    // drops the old "ZX8 " so that the scheme is not there twice.
    const std::string dressed[] = {
        used + ", nonceX=\"" + fresh + "\"",
        used + ", nonce=\"" + fresh + "\"",
        "ZX8 nonce=\"" + fresh + "\", " + used.substr(4),
    };
    for (const std::string& answer : dressed) {
        EXPECT_EQ(RawGet(server.Port(), "/", "Authorization: " + answer + "\r\n").status, 401) << answer;
    }
    // Made from the same challenge, so a 200 here proves that none of the three refusals used up
    // its nonce.
    const std::string good = client.Answer(challenge, alice).authorization;
    EXPECT_EQ(RawGet(server.Port(), "/", "Authorization: " + good + "\r\n").status, 200) << server.Log();
}

TEST_F(ServeTest, UserRemovedWhileServingIsRefusedFromTheNextRequestOn)
{
    AddUser("bob", "bob's password");
    Server server(StoreArgs());
    // Bob is served once before he is removed, so anything the server kept about him from that
    // login would show up as a wrong success afterwards.
    ASSERT_EQ(Get(server.Port(), "/", "bob", "bob's password").exitCode, 0) << server.Log();

    // A separate process changes the store while the server runs; the server is neither restarted
    // nor signalled.
    const Outcome removed = RunHost({"user", "remove", "--store", store.string(), "bob"});
    ASSERT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_EQ(Get(server.Port(), "/", "bob", "bob's password").exitCode, 3);
    EXPECT_EQ(Get(server.Port(), "/", "alice", "alice's password").exitCode, 0);
}

TEST_F(ServeTest, FilesAreServedFromTheRootAndNothingOutsideIt)
{
    namespace fs = std::filesystem;
    const fs::path root = folder / "site";
    fs::create_directories(root / "docs");
    std::ofstream(root / "index.html") << "<p>index</p>";
    std::ofstream(root / "docs" / "a.txt") << "inside";
    std::ofstream(folder / "secret.txt") << "outside";
    // Of these links, escape.txt leads straight out of the root and alias.txt stays inside. The
    // link named up is a folder link to the root's parent, so /up/secret.txt gets out without any
    // ".." in the path.
    fs::create_symlink(folder / "secret.txt", root / "escape.txt");
    fs::create_symlink(root / "docs" / "a.txt", root / "alias.txt");
    fs::create_symlink(folder, root / "up");
    fs::create_directories(root / "trap");  // a folder inside whose index.html leads out
    fs::create_symlink(folder / "secret.txt", root / "trap" / "index.html");

    std::vector<std::string> args = StoreArgs();
    args.insert(args.end(), {"--root", root.string()});
    Server server(args);
    struct Case {
        const char* path;
        int exitCode;
        const char* body;
    };
    // Not only paths that end outside are refused: /docs/../docs/a.txt would come back to a file
    // inside, yet its ".." is enough. %2e%2e is the same ".." percent-encoded, and the double
    // slash tries to pass off an absolute path.
    const Case cases[] = {
        {"/", 0, "<p>index</p>"},       {"/docs/a.txt", 0, "inside"},
        {"/alias.txt", 0, "inside"},  // a link that stays inside is followed
        {"/docs/../docs/a.txt", 7, ""}, {"/../secret.txt", 7, ""},
        {"/%2e%2e/secret.txt", 7, ""},  {"//etc/passwd", 7, ""},
        {"/escape.txt", 7, ""},         {"/up/secret.txt", 7, ""},
        {"/missing.txt", 7, ""},        {"/trap/", 7, ""},
    };
    // -f: nothing of an error page, so that what is printed is only ever a file's content.
    for (const Case& c : cases) {
        // --path-as-is keeps curl from resolving ".." before it sends the path; without it the
        // server would not see these paths as written.
        const Outcome got = Get(server.Port(), c.path, "alice", "alice's password", {"--path-as-is", "-f"});
        EXPECT_EQ(got.exitCode, c.exitCode) << c.path << ": " << got.err;
        EXPECT_EQ(got.out, c.body) << c.path;
    }
    // Run again without -f to tell the refusals apart: 403 for a path that leads out of the root,
    // 404 for one that is not there.
    EXPECT_NE(Get(server.Port(), "/../secret.txt", "alice", "alice's password", {"--path-as-is"}).err.find("403"),
              std::string::npos);
    EXPECT_NE(Get(server.Port(), "/missing.txt", "alice", "alice's password").err.find("404"), std::string::npos);
    EXPECT_NE(Get(server.Port(), "/trap/", "alice", "alice's password").err.find("403"), std::string::npos);
    // Unauthenticated, nothing is said about the paths at all.
    EXPECT_EQ(RawGet(server.Port(), "/../secret.txt").status, 401);
}

}  // namespace
}  // namespace hostprog
