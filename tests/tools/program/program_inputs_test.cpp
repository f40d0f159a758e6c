// Bad input to zx8-host: each gets a clear message and its own exit code.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "canned_server.h"
#include "program_fixture.h"

namespace hostprog {
namespace {

// Runs zx8-host with bad plug-ins, stores, realms, addresses, challenges, redirects and user
// entries, and checks the exit code together with a piece of the error text. Failures that need no
// peer go through ExpectFailure, with UserAdd and Serve building the longer command lines. Client
// failures go through Get, against either a real Server on the test's store or a CannedServer that
// replays fixed HTTP answers. Some tests build up state as they go, so the order of their steps
// matters: a store is missing until AddUser runs, and a name is a duplicate only after its first
// add.
class InputTest : public ProgramTest {
protected:
    // The checks are EXPECTs, so one wrong case doesn't hide the ones after it. Standard output
    // must stay empty, which keeps error text out of whatever a caller pipes onward.
    void ExpectFailure(const std::vector<std::string>& args, int exitCode, const std::string& message,
                       const std::string& input = "")
    {
        const Outcome outcome = RunHost(args, input);
        EXPECT_EQ(outcome.exitCode, exitCode) << outcome.err;
        EXPECT_NE(outcome.err.find(message), std::string::npos) << "expected \"" << message << "\" in: " << outcome.err;
        EXPECT_EQ(outcome.out, "");
    }
    // The extra options replace the default rather than add to it: passing {} leaves out
    // --password-stdin altogether. The name goes last, after all options.
    std::vector<std::string> UserAdd(const std::string& name, std::vector<std::string> extra = {"--password-stdin"})
    {
        std::vector<std::string> args{"user", "add"};
        for (const std::string& a : StoreArgs()) args.push_back(a);
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(name);
        return args;
    }
    // Takes the file and the realm separately, where StoreArgs would give the fixture's own pair,
    // so that a test can make either one wrong. Port 0 lets the system pick a free port.
    std::vector<std::string> Serve(const std::filesystem::path& file, const std::string& serveRealm)
    {
        return {"serve", "--store", file.string(), "--realm", serveRealm, "--listen", "127.0.0.1:0"};
    }
};

TEST_F(InputTest, PluginFileThatIsMissingUnloadableOrNoAuthenticator)
{
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // host opens the file.
    std::ofstream(folder / "text.so") << "not a library";
    const std::string noExports = ZX8_NO_EXPORTS_MODULE;
    ExpectFailure({"--plugin", (folder / "none.so").string(), "demo"}, 4, "does not exist");
    ExpectFailure({"--plugin", (folder / "text.so").string(), "demo"}, 4, "cannot load plug-in");
    ExpectFailure({"--plugin", folder.string(), "demo"}, 4, "is a folder");
    // This module does load; it fails one step later than text.so, when the entry point is looked
    // up.
    ExpectFailure({"--plugin", noExports, "demo"}, 4, "does not export PLXCreateInstance");
    // Exit code 4 and not 6, the code for a failed connection: the plug-in is reported before the
    // unreachable address matters.
    ExpectFailure({"get", "http://127.0.0.1:1/", "--password-stdin", "--plugin", noExports}, 4, "does not export");
}

TEST_F(InputTest, StoreFileThatIsMissingCorruptOrForeign)
{
    // Must come before AddUser below, while there is still no file at this path.
    ExpectFailure(Serve(store, realm), 5, "does not exist");
    // A full 4096 bytes, but without the header that an SQLite file starts with.
    std::ofstream(folder / "garbage.db") << std::string(4096, 'x');
    ExpectFailure(Serve(folder / "garbage.db", realm), 5, "not an SQLite database");
    ExpectFailure({"user", "list", "--store", (folder / "garbage.db").string()}, 5, "not an SQLite database");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "other.db").string().c_str(), &db), SQLITE_OK);
    // Opening alone writes nothing; creating the table makes this a real SQLite database, so it
    // passes the check that garbage.db fails and is refused for its contents.
    sqlite3_exec(db, "CREATE TABLE notes (text TEXT)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ExpectFailure(Serve(folder / "other.db", realm), 5, "not a zx8-host credential store");
    ExpectFailure(Serve(folder, realm), 5, "is a folder");

    AddUser("alice", "pw");
    ASSERT_EQ(sqlite3_open(store.string().c_str(), &db), SQLITE_OK);
    // Only the version changes in an otherwise good store, so the version alone must cause both
    // refusals below.
    sqlite3_exec(db, "UPDATE schema_version SET version = 99", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ExpectFailure(Serve(store, realm), 5, "schema version 99");
    // A password is supplied so that the run can't fail with 9 for lack of one.
    ExpectFailure(UserAdd("bob"), 5, "schema version 99", "pw\n");
}

TEST_F(InputTest, RealmMismatchBetweenStoreServerAndClient)
{
    AddUser("alice", "pw");
    ExpectFailure(Serve(store, "Other Realm"), 8, "realm mismatch");
    ExpectFailure({"user", "add", "--store", store.string(), "--realm", "Other Realm", "--password-stdin", "bob"}, 8,
                  "holds digests for realm \"Test Realm\"", "pw\n");
    ExpectFailure({"user", "list", "--store", store.string(), "--realm", "Other Realm"}, 8, "realm mismatch");
    // The server and its store agree here; the client is the one told to expect another realm, and
    // it must give up with the same code 8.
    Server server(StoreArgs());
    const Outcome got = Get(server.Port(), "/", "alice", "pw", {"--realm", "Other Realm"});
    EXPECT_EQ(got.exitCode, 8) << got.err;
    EXPECT_NE(got.err.find("asks for realm \"Test Realm\""), std::string::npos) << got.err;
}

TEST_F(InputTest, PortInUseAndNobodyListening)
{
    AddUser("alice", "pw");
    Server first(StoreArgs());
    // Asks for the port that the first server still holds, so that server has to stay alive until
    // this run ends.
    std::vector<std::string> again{"serve", "--listen", "127.0.0.1:" + std::to_string(first.Port())};
    for (const std::string& a : StoreArgs()) again.push_back(a);
    ExpectFailure(again, 6, "the port is in use");
    ExpectFailure({"serve", "--listen", "127.0.0.1", "--store", store.string(), "--realm", realm}, 2,
                  "--listen 127.0.0.1: no port");
    // Read before Stop, to have a port number that was just in use and now has no listener.
    const int closedPort = first.Port();
    first.Stop();
    const Outcome got = Get(closedPort, "/", "alice", "pw");
    EXPECT_EQ(got.exitCode, 6) << got.err;
    // curl's own words.
    EXPECT_NE(got.err.find("Failed to connect to 127.0.0.1 port " + std::to_string(closedPort)), std::string::npos)
        << got.err;
}

TEST_F(InputTest, ChallengeOfAnotherSchemeIsNotAnswered)
{
    CannedServer other(
        {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"elsewhere\"\r\n"
         "Content-Length: 0\r\nConnection: close\r\n\r\n"});
    const Outcome got = Get(other.port, "/", "alice", "pw");
    EXPECT_EQ(got.exitCode, 7) << got.err;
    EXPECT_NE(got.err.find("asks for Basic, not ZX8"), std::string::npos) << got.err;
}

TEST_F(InputTest, ASchemeThatOnlyBeginsWithZX8IsAnotherScheme)
{
    // The scheme has to be compared as a whole word: a match on the first three letters would take
    // ZX8X for ZX8 and answer it.
    CannedServer other(
        {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: ZX8X realm=\"R\", nonce=\"1\"\r\n"
         "Content-Length: 0\r\nConnection: close\r\n\r\n"});
    const Outcome got = Get(other.port, "/", "alice", "pw");
    EXPECT_EQ(got.exitCode, 7) << got.err;
    EXPECT_NE(got.err.find("asks for ZX8X, not ZX8"), std::string::npos) << got.err;
}

TEST_F(InputTest, TheZX8ChallengeAfterAnotherInOneValueIsAnswered)
{
    // Commas separate both parameters and challenges here, so the parser must see that "ZX8 realm"
    // starts a new challenge and that "Digest realm" ends it. Mixing them up would give realm x or
    // y in place of R.
    CannedServer server(
        {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\", ZX8 realm=\"R\", "
         "nonce=\"1000000001123\", Digest realm=\"y\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nhere"});
    const Outcome got = Get(server.port, "/", "alice", "pw1");
    server.Join();
    EXPECT_EQ(got.exitCode, 0) << got.err;
    EXPECT_EQ(got.out, "here");
    // An ASSERT, because requests[1] below would be out of range if the client never came back
    // with an answer.
    ASSERT_EQ(server.requests.size(), 2u);
    // The ZX8 challenge's realm and nonce, nothing of the others.
    EXPECT_NE(server.requests[1].find("Authorization: ZX8 username=\"alice\", GUID=\""), std::string::npos)
        << server.requests[1];
    // The leading quote closes the GUID's value. The GUID and the response are left unchecked; the
    // realm and nonce must be exactly the challenge's.
    EXPECT_NE(server.requests[1].find("\", realm=\"R\", nonce=\"1000000001123\", response=\""), std::string::npos)
        << server.requests[1];
}

TEST_F(InputTest, ZX8ChallengeThatCannotBeAnsweredHasItsOwnExitCodeAndSaysWhy)
{
    // One character past the limit of 255.
    const std::string realm256(256, 'r');
    // The last case keeps each value within its own limit and breaks only the sum: 5 for alice,
    // 200 for the realm and 900 for the password make 1105, over 1021.
    struct Case {
        const char* why;
        std::string challenge;
        std::string password;
    } cases[] = {
        {"the challenge names no realm", "ZX8 nonce=\"93422351220\"", "pw"},
        {"the challenge cannot be read", "ZX8 =====", "pw"},
        {"a value in the challenge is longer than 255 characters", "ZX8 realm=\"" + realm256 + "\", nonce=\"1\"", "pw"},
        {"a value in the challenge is longer than 255 characters",
         "ZX8 realm=\"Test Realm\", nonce=\"" + std::string(256, 'n') + "\"", "pw"},
        {"user name, realm and password together are longer than 1021 characters",
         "ZX8 realm=\"" + std::string(200, 'r') + "\", nonce=\"1\"", std::string(900, 'p')},
    };
    for (const Case& c : cases) {
        CannedServer server({"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: " + c.challenge +
                             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"});
        const Outcome got = Get(server.port, "/", "alice", c.password);
        EXPECT_EQ(got.exitCode, 13) << c.why << ": " << got.err;
        EXPECT_NE(got.err.find(std::string("no answer to the challenge: ") + c.why), std::string::npos)
            << c.why << ": " << got.err;
    }
}

TEST_F(InputTest, RedirectsAreFollowedWhenAskedAndNeverToAnotherServer)
{
    AddUser("alice", "pw");
    Server server(StoreArgs());
    const std::string home = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
    {
        CannedServer moved(
            {"HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"});
        // Without -L the redirect is an error. The relative Location is reported as a full URL,
        // with this server's port filled in.
        const Outcome unfollowed = Get(moved.port, "/", "alice", "pw");
        EXPECT_EQ(unfollowed.exitCode, 7) << unfollowed.err;
        EXPECT_NE(
            unfollowed.err.find("redirects (302) to http://127.0.0.1:" + std::to_string(moved.port) + "/elsewhere"),
            std::string::npos)
            << unfollowed.err;
    }
    {
        // To the ZX8 server: another server, so its challenge is not answered.
        CannedServer away(
            {"HTTP/1.1 302 Found\r\nLocation: " + home + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"});
        const Outcome refused = Get(away.port, "/", "alice", "pw", {"-L"});
        EXPECT_EQ(refused.exitCode, 7) << refused.err;
        EXPECT_NE(refused.err.find("redirects to another server"), std::string::npos) << refused.err;
    }
    {
        CannedServer hops(
            {"HTTP/1.1 301 Moved Permanently\r\nLocation: /b\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
             "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nhere"});
        const Outcome followed = Get(hops.port, "/a", "alice", "pw", {"-L"});
        hops.Join();
        EXPECT_EQ(followed.exitCode, 0) << followed.err;
        EXPECT_EQ(followed.out, "here");
        ASSERT_EQ(hops.requests.size(), 2u);
        // rfind with position 0 can match only at the start, so this tests that the request begins
        // with the new path.
        EXPECT_EQ(hops.requests[1].rfind("GET /b HTTP/1.1", 0), 0u) << hops.requests[1];
    }
}

TEST_F(InputTest, UsersAndPasswords)
{
    ExpectFailure(UserAdd("alice", {}), 2, "no terminal to ask for the password");
    ExpectFailure(UserAdd("alice"), 9, "no password on standard input");
    // An empty line is told apart from no input at all, which the case above covers.
    ExpectFailure(UserAdd("alice"), 9, "the password is empty", "\n");
    ExpectFailure(UserAdd("al:ce"), 2, "holds a colon", "pw\n");
    ExpectFailure(UserAdd("al\"ce"), 2, "holds a double quote", "pw\n");
    // The literal is split because a hex escape takes in every hex digit that follows, and c and e
    // are both hex digits. The same goes for the d in the realm below.
    ExpectFailure(UserAdd("al\x7F"
                          "ce"),
                  2, "holds a control character", "pw\n");  // DEL
    ExpectFailure({"user", "add", "--store", store.string(), "--realm",
                   "Me\x7F"
                   "dia",
                   "--password-stdin", "alice"},
                  2, "holds a control character", "pw\n");
    ExpectFailure(UserAdd(std::string(256, 'a')), 2, "longer than 255", "pw\n");
    ExpectFailure(UserAdd("alice"), 9, "too long", std::string(1100, 'p') + "\n");
    // User name, realm and password make at most 1021 characters: 1022 are too long.
    const size_t room = 1021 - std::string("alice").size() - realm.size();
    // With the realm "Test Realm" the room is 1021 - 5 - 10 = 1006, so 1007 characters are
    // refused.
    ExpectFailure(UserAdd("alice"), 9, "too long", std::string(room + 1, 'p') + "\n");
    // carol is as long as alice, so this password reaches exactly 1021 and must be accepted. Using
    // another name leaves alice free for the add below.
    AddUser("carol", std::string(room, 'p'));
    ExpectFailure(UserAdd("alice", {"--password", "pw"}), 2, "--password");
    AddUser("alice", "pw");
    ExpectFailure(UserAdd("alice"), 9, "exists already", "pw\n");
    ExpectFailure({"user", "passwd", "--store", store.string(), "--realm", realm, "--password-stdin", "bob"}, 9,
                  "no user bob", "pw\n");
    ExpectFailure({"user", "remove", "--store", store.string(), "bob"}, 9, "no user bob");
    ExpectFailure({"get", "ftp://127.0.0.1/", "--password-stdin"}, 2, "only http://");
    // Ports end at 65535.
    ExpectFailure({"get", "http://127.0.0.1:99999/", "--password-stdin"}, 2, "not a URL: Port number");
}

TEST_F(InputTest, PasswdReplacesTheDigestAndListShowsNamesOnly)
{
    AddUser("alice", "first");
    AddUser("bob", "pw");
    const Outcome changed = RunHost(
        {"user", "passwd", "--store", store.string(), "--realm", realm, "--password-stdin", "alice"}, "second\n");
    ASSERT_EQ(changed.exitCode, 0) << changed.err;
    // Started after the change, so both passwords are tried against the replaced digest.
    Server server(StoreArgs());
    EXPECT_EQ(Get(server.Port(), "/", "alice", "first").exitCode, 3);
    EXPECT_EQ(Get(server.Port(), "/", "alice", "second").exitCode, 0);
    const Outcome listed = RunHost({"user", "list", "--store", store.string()});
    EXPECT_EQ(listed.exitCode, 0);
    // Compares the whole output, so a digest or realm printed beside a name would fail.
    EXPECT_EQ(listed.out, "alice\nbob\n");
}

}  // namespace
}  // namespace hostprog
