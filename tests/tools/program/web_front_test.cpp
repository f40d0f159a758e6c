// Real nginx in front of a folder of HLS-like files, asking zx8-host auth-serve
// about every request, configured with docs/nginx-zx8.conf as it stands: get over
// nginx's TLS and the tests' own client over its plain port see 200 for the right
// password, 401 with the ZX8 challenge for a wrong one and for a replay, 206 for a
// byte range, 429 and 503 with Retry-After, and the next challenge passed through. The back-off
// counts the address nginx names, because nginx is the trusted proxy.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "answer_client.h"
#include "nginx_front.h"
#include "program_fixture.h"
#include "test_ca.h"

namespace hostprog {
namespace {

// Puts a real nginx in front of a folder of small media files and lets it ask the host program's
// auth-serve about requests. A request goes from the client to nginx, from there to the endpoint,
// which looks the user up in the store, and the verdict comes back as a status with its headers.
// The tests read three places to see that path: the reply, the endpoint's log and nginx's own log.
// Setup goes from the store to the endpoint to nginx, because each needs the one before, and
// teardown goes the other way.
class WebFrontTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        AddUser("alice", "wonderland");
        root = folder / "media";
        std::filesystem::create_directories(root);
        std::ofstream(root / "index.m3u8") << "#EXTM3U\n#EXTINF:2,\nseg0.ts\n#EXTINF:2,\nseg1.ts\n";
        std::ofstream(root / "seg0.ts") << "segment zero";
        std::ofstream(root / "seg1.ts") << "segment one";
        // Sixteen bytes, each the hexadecimal digit of its own offset, so a byte range can be read
        // off directly.
        std::ofstream(root / "movie.mp4") << "0123456789abcdef";
        ca = std::make_unique<TestCa>(folder, "ca");
        issued = ca->Issue("front");
        std::vector<std::string> args = StoreArgs();
        args.insert(args.end(), {"--trusted-proxy", "127.0.0.1"});
        endpoint = std::make_unique<Server>(args, "127.0.0.1:0", "auth-serve");
        nginx =
            std::make_unique<NginxFront>(folder, NginxSetup{root, issued.certificate, issued.key, endpoint->Port()});
    }
    void TearDown() override
    {
        // Stopped before the endpoint it asks, and both before the base class tears down. Left to
        // the members' destructors, they would outlive that step.
        nginx.reset();
        endpoint.reset();
        ProgramTest::TearDown();
    }
    // The paths become URLs of one single get run, so its requests can share what the server sent
    // earlier and the bodies come out one after another.
    Outcome GetThrough(const std::vector<std::string>& paths, const std::string& password,
                       std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> args{"get"};
        for (const std::string& path : paths)
            args.push_back("https://localhost:" + std::to_string(nginx->TlsPort()) + path);
        args.insert(args.end(), {"--user", "alice", "--password-stdin", "--cacert", ca->Certificate().string(),
                                 "--prefs", (folder / "preferences").string()});
        args.insert(args.end(), extra.begin(), extra.end());
        return RunHost(args, password + "\n");
    }

    std::filesystem::path root;
    std::unique_ptr<TestCa> ca;
    Issued issued;
    std::unique_ptr<Server> endpoint;
    std::unique_ptr<NginxFront> nginx;
};

TEST_F(WebFrontTest, GetOverNginxsTlsIsServedForTheRightPasswordOnly)
{
    const Outcome fetched = GetThrough({"/index.m3u8"}, "wonderland", {"-i"});
    EXPECT_EQ(fetched.exitCode, 0) << fetched.err << endpoint->Log() << nginx->ErrorLog();
    EXPECT_NE(fetched.out.find("\r\nX-ZX8-Principal: alice\r\n"), std::string::npos) << fetched.out;
    EXPECT_NE(fetched.out.find("\r\nContent-Type: application/vnd.apple.mpegurl\r\n"), std::string::npos);
    EXPECT_NE(fetched.out.find("\r\n\r\n#EXTM3U\n"), std::string::npos) << fetched.out;
    EXPECT_NE(
        endpoint->Log().find("client=127.0.0.1 method=GET path=/index.m3u8 status=200 user=alice verdict=verified"),
        std::string::npos)
        << endpoint->Log();

    const Outcome wrong = GetThrough({"/seg0.ts"}, "guess");
    EXPECT_EQ(wrong.exitCode, 3) << wrong.err;
    EXPECT_EQ(wrong.out.find("segment zero"), std::string::npos);
}

TEST_F(WebFrontTest, ThreeSegmentsThroughNginxCostFourRequests)
{
    const Outcome fetched = GetThrough({"/index.m3u8", "/seg0.ts", "/seg1.ts"}, "wonderland");
    EXPECT_EQ(fetched.exitCode, 0) << fetched.err << nginx->ErrorLog();
    // The segments end without a newline, so their texts join up. The match proves both the order
    // and that nothing was printed between them.
    EXPECT_NE(fetched.out.find("seg1.ts\nsegment zerosegment one"), std::string::npos) << fetched.out;
    // One request is answered with the challenge and three fetch the files. The later two need no
    // 401 of their own, since the next challenge comes along with the reply before. Without that
    // it would be six.
    EXPECT_EQ(nginx->LoggedRequests(), 4);
}

TEST_F(WebFrontTest, AReplayIsChallengedAndRefusalsKeepTheirRetryAfter)
{
    // A loopback address other than nginx's own, so the log can show that the endpoint names the
    // client and not the proxy.
    AnswerClient client(nginx->PlainPort(), "127.0.0.2");
    const Reply challenge = client.Get("/seg0.ts");
    ASSERT_EQ(challenge.status, 401);
    // rfind from position 0 tests for a prefix: the challenge must begin like this, not merely
    // contain it.
    ASSERT_EQ(challenge.wwwAuthenticate.rfind("ZX8 realm=\"Test Realm\", nonce=\"", 0), 0u)
        << challenge.wwwAuthenticate;
    const std::string answer = AnswerTo(challenge.wwwAuthenticate, "alice", "wonderland");
    EXPECT_EQ(client.Get("/seg0.ts", answer).status, 200);
    // The very same answer a second time. Its nonce was used up by the request before, so the
    // right password does not help.
    const Reply replay = client.Get("/seg0.ts", answer);
    EXPECT_EQ(replay.status, 401);
    EXPECT_EQ(replay.wwwAuthenticate.rfind("ZX8 ", 0), 0u) << replay.wwwAuthenticate;
    EXPECT_NE(endpoint->Log().find("client=127.0.0.2 method=GET path=/seg0.ts status=401 user=alice verdict=refused "
                                   "reason=\"the answer's nonce was used already"),
              std::string::npos)
        << endpoint->Log();

    // nginx serves what it serves, byte ranges included, once the endpoint admits the request.
    const Reply next = client.Get("/movie.mp4");
    // A fresh challenge is needed here, as the earlier nonce has been spent.
    ASSERT_EQ(next.status, 401);
    const RawResponse range =
        RawGet(nginx->PlainPort(), "/movie.mp4",
               "Authorization: " + AnswerTo(next.wwwAuthenticate, "alice", "wonderland") + "\r\nRange: bytes=4-7\r\n");
    EXPECT_EQ(range.status, 206) << range.head;
    // Both ends of a range count, so 4-7 is four bytes out of sixteen.
    EXPECT_EQ(HeaderOf(range, "Content-Range"), "bytes 4-7/16");
    EXPECT_EQ(range.body, "4567");

    // Failed logins slow the client nginx names (the endpoint logs it), not nginx itself.
    Reply slowed;
    // Keeps the last reply alone. The back-off may begin earlier in the loop, but by the sixth
    // failure it must be in force.
    for (int i = 0; i < 6; ++i) slowed = client.Exchange("/seg0.ts", "alice", "guess");
    EXPECT_EQ(slowed.status, 429) << endpoint->Log();
    EXPECT_FALSE(slowed.retryAfter.empty());
}

TEST_F(WebFrontTest, AStoreThatCannotAnswerIs503WithRetryAfterThroughNginx)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
    // The file stays a sound database but the lookup has no table to read. That makes it a store
    // failure, which must not be told as an unknown user.
    ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE users RENAME TO gone", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    AnswerClient client(nginx->PlainPort());
    const Reply down = client.Exchange("/seg0.ts", "alice", "wonderland");
    EXPECT_EQ(down.status, 503) << endpoint->Log();
    EXPECT_EQ(down.retryAfter, "2");
    // With a challenge the client would take this for a refused login and answer again.
    EXPECT_TRUE(down.wwwAuthenticate.empty());
    const Outcome got = GetThrough({"/seg0.ts"}, "wonderland");
    EXPECT_EQ(got.exitCode, 10) << got.err;
    // The same 2 as in the Retry-After header above, now in the words get shows its user.
    EXPECT_NE(got.err.find("try again in 2 s"), std::string::npos) << got.err;
}

}  // namespace
}  // namespace hostprog
