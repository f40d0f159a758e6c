// The next challenge between serve and get, counted on the wire in front of the
// server: three URLs on one connection cost four requests, not six; an early
// answer the server refuses (its nonce expired on the way) falls back to the
// ordinary 401 exchange; a successful answer's next challenge is a fresh one.

#include <gtest/gtest.h>

#include <fstream>

#include "counting_relay.h"
#include "program_fixture.h"

namespace hostprog {
namespace {

// Runs the program as both server and client over three small files, each holding its own name in
// angle brackets, so the joined output shows which files came and in what order. SetUp fills the
// store and the root before a test starts its server, because ServeArgs points the server at both.
// GetAll then fetches several paths in one run, either straight from the server's port or through
// a CountingRelay whose recorded request lines are compared with the expected exchange.
class NextChallengeTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        AddUser("alice", "wonderland");
        root = folder / "media";
        std::filesystem::create_directories(root);
        for (const char* name : {"index.m3u8", "one.ts", "two.ts"}) std::ofstream(root / name) << "<" << name << ">";
    }
    std::vector<std::string> ServeArgs(std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> args = StoreArgs();
        args.insert(args.end(), {"--root", root.string()});
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    Outcome GetAll(int port, const std::vector<std::string>& paths, std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> args{"get"};
        for (const std::string& path : paths) args.push_back("http://127.0.0.1:" + std::to_string(port) + path);
        args.insert(args.end(), {"--user", "alice", "--password-stdin", "--prefs", (folder / "preferences").string()});
        args.insert(args.end(), extra.begin(), extra.end());
        return RunHost(args, "wonderland\n");
    }
    std::filesystem::path root;
};

TEST_F(NextChallengeTest, ThreeUrlsOnOneConnectionCostFourRequests)
{
    Server server(ServeArgs());
    const CountingRelay relay(server.Port());
    const Outcome fetched = GetAll(relay.Port(), {"/index.m3u8", "/one.ts", "/two.ts"});
    EXPECT_EQ(fetched.exitCode, 0) << fetched.err << server.Log();
    EXPECT_EQ(fetched.out, "<index.m3u8><one.ts><two.ts>");
    EXPECT_EQ(relay.Connections(), 1);
    // The first URL costs a bare request and an answered one. Its success brings the challenge for
    // the next URL, so the other two go out with an answer at once: 2 + 1 + 1 = 4.
    const std::vector<std::string> expected{"GET /index.m3u8 HTTP/1.1", "GET /index.m3u8 HTTP/1.1 +auth",
                                            "GET /one.ts HTTP/1.1 +auth", "GET /two.ts HTTP/1.1 +auth"};
    EXPECT_EQ(relay.Requests(), expected);
}

TEST_F(NextChallengeTest, AnEarlyAnswerThatIsRefusedFallsBackToTheChallenge)
{
    // The lifetime of 1 second has to stay below the relay's delay of 2500 ms, or the nonce would
    // still be good and no fallback would be seen.
    Server server(ServeArgs({"--nonce-lifetime", "1"}));
    // The early answer, the third request, reaches the server after its nonce expired.
    const CountingRelay relay(server.Port(), 3, std::chrono::milliseconds(2500));
    const Outcome fetched = GetAll(relay.Port(), {"/one.ts", "/two.ts"}, {"-v"});
    EXPECT_EQ(fetched.exitCode, 0) << fetched.err << server.Log();
    EXPECT_EQ(fetched.out, "<one.ts><two.ts>");
    EXPECT_NE(fetched.err.find("the early answer was refused"), std::string::npos) << fetched.err;
    EXPECT_NE(server.Log().find("the answer's nonce has expired"), std::string::npos) << server.Log();
    // /two.ts is asked for twice with an answer: the early one that is refused, then one for the
    // challenge in that 401.
    const std::vector<std::string> expected{"GET /one.ts HTTP/1.1", "GET /one.ts HTTP/1.1 +auth",
                                            "GET /two.ts HTTP/1.1 +auth", "GET /two.ts HTTP/1.1 +auth"};
    EXPECT_EQ(relay.Requests(), expected);
}

TEST_F(NextChallengeTest, SeveralUrlsStopAtTheFirstThatFailsAndTakeNoOutputFile)
{
    Server server(ServeArgs());
    const CountingRelay relay(server.Port());
    const Outcome stopped = GetAll(relay.Port(), {"/one.ts", "/missing.ts", "/two.ts"});
    EXPECT_EQ(stopped.exitCode, 7) << stopped.err;
    EXPECT_NE(stopped.err.find("404"), std::string::npos) << stopped.err;
    EXPECT_EQ(stopped.out.find("<two.ts>"), std::string::npos) << stopped.out;
    // Two requests for /one.ts and one, answered early, for /missing.ts; asking for /two.ts would
    // make it four.
    EXPECT_EQ(relay.Requests().size(), 3u);  // the 404 was answered at once, and nothing after it asked

    const Outcome refused = GetAll(server.Port(), {"/one.ts", "/two.ts"}, {"-o", (folder / "page").string()});
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_NE(refused.err.find("-o takes one URL"), std::string::npos) << refused.err;
}

TEST_F(NextChallengeTest, EachSuccessCarriesAFreshChallengeAndRefusalsNone)
{
    Server server(ServeArgs());
    const Outcome first = GetAll(server.Port(), {"/one.ts"}, {"-i"});
    const Outcome second = GetAll(server.Port(), {"/one.ts"}, {"-i"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    auto nextOf = [](const std::string& head) {
        // The match starts at the line break before the header, and 22 is the length of the whole
        // search text: 2 for the line break, 18 for the name, 2 for the colon and space. The
        // search for the end starts at + 2 to step over that first line break.
        const size_t at = head.find("\r\nZX8-Next-Challenge: ");
        return at == std::string::npos ? std::string() : head.substr(at + 22, head.find("\r\n", at + 2) - at - 22);
    };
    const std::string next = nextOf(first.out);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // value begins with this text.
    EXPECT_EQ(next.rfind("ZX8 realm=\"Test Realm\", nonce=\"", 0), 0u) << first.out;
    EXPECT_NE(next, nextOf(second.out));
    const RawResponse challenged = RawGet(server.Port(), "/one.ts");
    EXPECT_EQ(challenged.status, 401);
    EXPECT_EQ(HeaderOf(challenged, "ZX8-Next-Challenge"), "");
}

}  // namespace
}  // namespace hostprog
