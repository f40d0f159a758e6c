// zx8-host rtsp-serve driven by zx8-host play and by plain RTSP requests, all on loopback.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <map>

#include <fstream>
#include <regex>
#include <thread>

#include "rtsp_fixture.h"

namespace hostprog {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class RtspTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        AddUser("alice", "alice's password");
    }
    std::vector<std::string> PlayArgs(const std::string& url, const std::string& user,
                                      std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> args{
            "play", url, "--user", user, "--password-stdin", "--prefs", (folder / "preferences").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // Plays to the end; answers the exit code, the report on out and the message on err.
    Outcome Play(const std::string& url, const std::string& user, const std::string& password,
                 std::vector<std::string> extra = {})
    {
        Child player(PlayArgs(url, user, std::move(extra)), password + "\n");
        const int code = player.Wait();
        return {code, player.Out(), player.Err()};
    }
    // The frame count of a play report, -1 without one.
    static int FramesOf(const std::string& report)
    {
        std::smatch match;
        return std::regex_search(report, match, std::regex(R"((\d+) frames of (\d+)x(\d+))")) ? std::stoi(match[1])
                                                                                              : -1;
    }
    // The challenge of a DESCRIBE without an answer, and the answer to it for alice.
    std::string FreshAnswer(RtspServer& server, const std::string& password = "alice's password")
    {
        RtspConnection connection(server.Port());
        const RtspResponse challenged = connection.Request("DESCRIBE", server.Url("/test"));
        EXPECT_EQ(challenged.status, 401);
        return AnswerFor(challenged.Header("WWW-Authenticate"), "alice", password);
    }
    // The arguments of a server of another realm, on a store of its own where alice has the same password.
    std::vector<std::string> OtherRealmArgs()
    {
        const std::filesystem::path ownStore = store;
        const std::string ownRealm = realm;
        store = folder / "other.db";
        realm = "Other Realm";
        AddUser("alice", "alice's password");
        std::vector<std::string> args = StoreArgs();
        store = ownStore;
        realm = ownRealm;
        return args;
    }
};

TEST_F(RtspTest, RightPasswordDecodesFramesAndWritesASnapshotOfTheStreamSize)
{
    RtspServer server(StoreArgs());
    const std::filesystem::path snapshot = folder / "frame.png";
    const Outcome played =
        Play(server.Url("/test"), "alice", "alice's password", {"--frames", "30", "--snapshot", snapshot.string()});
    ASSERT_EQ(played.exitCode, 0) << played.err << server.Log();
    EXPECT_GE(FramesOf(played.out), 30) << played.out;
    EXPECT_NE(played.out.find("of 320x240"), std::string::npos) << played.out;
    EXPECT_EQ(PngSize(snapshot), std::make_pair(320, 240));
    EXPECT_NE(server.Log().find("verified alice"), std::string::npos) << server.Log();
}

TEST_F(RtspTest, RefusedPlayersGetNoMediaAndClearExitCodes)
{
    RtspServer server(StoreArgs());
    struct Case {
        const char* what;
        std::string url, user, password;
        int exitCode;
        std::vector<std::string> extra = {};
    };
    const Case cases[] = {
        {"wrong password", server.Url("/test"), "alice", "not alice's password", 3},
        {"unknown user", server.Url("/test"), "mallory", "alice's password", 3},
        {"no server there", "rtsp://127.0.0.1:1/test", "alice", "alice's password", 6},
        {"not an RTSP URL", "http://127.0.0.1/test", "alice", "alice's password", 2},
        {"another realm", server.Url("/test"), "alice", "alice's password", 8, {"--realm", "Other Realm"}},
    };
    for (const Case& c : cases) {
        const std::filesystem::path snapshot = folder / "refused.png";
        std::vector<std::string> extra = c.extra;
        extra.insert(extra.end(), {"--snapshot", snapshot.string()});
        const Outcome got = Play(c.url, c.user, c.password, extra);
        EXPECT_EQ(got.exitCode, c.exitCode) << c.what << ": " << got.err;
        EXPECT_EQ(got.out, "") << c.what;  // no report: not one media packet
        EXPECT_FALSE(std::filesystem::exists(snapshot)) << c.what;
    }
    EXPECT_NE(server.Log().find("the answer did not verify"), std::string::npos) << server.Log();
}

// A connection earns its trust with one verified answer; that answer is spent,
// and neither it nor the session it set up serves another connection.
TEST_F(RtspTest, AConnectionIsAuthenticatedOnceAndItsAnswerAndSessionServeNoOtherConnection)
{
    RtspServer server(StoreArgs());
    const std::string answer = FreshAnswer(server);
    RtspConnection first(server.Port());
    ASSERT_EQ(first.Request("DESCRIBE", server.Url("/test"), "Authorization: " + answer + "\r\n").status, 200);
    const RtspResponse setup =
        first.Request("SETUP", server.Url("/test/stream=0"), "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    ASSERT_EQ(setup.status, 200) << setup.head;
    const std::string session = setup.Header("Session").substr(0, setup.Header("Session").find(';'));
    ASSERT_FALSE(session.empty());

    RtspConnection second(server.Port());
    const RtspResponse replayed = second.Request("DESCRIBE", server.Url("/test"), "Authorization: " + answer + "\r\n");
    EXPECT_EQ(replayed.status, 401);
    EXPECT_EQ(replayed.Header("WWW-Authenticate").rfind("ZX8 realm=\"Test Realm\", nonce=", 0), 0u);
    EXPECT_EQ(second.Request("PLAY", server.Url("/test"), "Session: " + session + "\r\n").status, 401);
    EXPECT_EQ(second.MediaFramesWithin(milliseconds(500)), 0);
    // Authenticated on its own, a connection still cannot touch the first one's session.
    RtspConnection third(server.Port());
    ASSERT_EQ(third.Request("DESCRIBE", server.Url("/test"), "Authorization: " + FreshAnswer(server) + "\r\n").status,
              200);
    EXPECT_EQ(third.Request("TEARDOWN", server.Url("/test"), "Session: " + session + "\r\n").status, 454);

    EXPECT_EQ(first.Request("PLAY", server.Url("/test"), "Session: " + session + "\r\n").status, 200);
    EXPECT_GT(first.MediaFramesWithin(milliseconds(500)), 0);
    EXPECT_NE(server.Log().find("used already"), std::string::npos) << server.Log();
}

// Servers on one store and realm take each other's nonces (they carry their time,
// not their server; single use is the used-nonce set's), so the other server here
// is one of another realm.
TEST_F(RtspTest, AnswersToAnotherServersChallengeOrMalformedAreChallengedWithoutMedia)
{
    RtspServer server(StoreArgs());
    RtspServer other(OtherRealmArgs());
    const std::string foreign = FreshAnswer(other);
    const std::string answers[] = {
        foreign,
        "ZX8",
        "ZX8 username=\"alice\", nonce=\"1\", response=\"00000000000000000000000000000000\"",
        "Basic YWxpY2U6YWxpY2UncyBwYXNzd29yZA==",
    };
    for (const std::string& answer : answers) {
        RtspConnection connection(server.Port());
        const RtspResponse refused =
            connection.Request("DESCRIBE", server.Url("/test"), "Authorization: " + answer + "\r\n");
        EXPECT_EQ(refused.status, 401) << answer;
        EXPECT_EQ(refused.Header("WWW-Authenticate").rfind("ZX8 realm=", 0), 0u) << answer;
        EXPECT_EQ(
            connection
                .Request("SETUP", server.Url("/test/stream=0"), "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")
                .status,
            401)
            << answer;
        EXPECT_EQ(connection.MediaFramesWithin(milliseconds(200)), 0) << answer;
    }
    // Two answers, even a good one among them, are not tried.
    RtspConnection doubled(server.Port());
    const std::string good = FreshAnswer(server);
    EXPECT_EQ(doubled
                  .Request("DESCRIBE", server.Url("/test"),
                           "Authorization: " + good + "\r\nAuthorization: " + foreign + "\r\n")
                  .status,
              401);
    // The foreign answer was right where it belongs, and the good one is still unspent.
    RtspConnection home(other.Port());
    EXPECT_EQ(home.Request("DESCRIBE", other.Url("/test"), "Authorization: " + foreign + "\r\n").status, 200);
    RtspConnection again(server.Port());
    EXPECT_EQ(again.Request("DESCRIBE", server.Url("/test"), "Authorization: " + good + "\r\n").status, 200);
}

// An older store in rollback-journal mode, busy when the server starts, then
// locked by a writer past the server's store timeout: a fault, not a refusal.
// The answer is not spent by it, and is good once the store answers again.
TEST_F(RtspTest, AStoreThatCannotAnswerIsAServerFaultNotARefusal)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "PRAGMA journal_mode = DELETE; BEGIN; SELECT count(*) FROM users;", nullptr, nullptr, nullptr),
        SQLITE_OK);
    RtspServer server(StoreArgs());
    const std::string answer = FreshAnswer(server);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);

    RtspConnection connection(server.Port());
    const RtspResponse response =
        connection.Request("DESCRIBE", server.Url("/test"), "Authorization: " + answer + "\r\n");
    EXPECT_EQ(response.status, 503) << response.head << server.Log();
    EXPECT_EQ(response.Header("Retry-After"), "2") << response.head;
    EXPECT_EQ(response.Header("WWW-Authenticate"), "") << response.head;
    EXPECT_NE(server.Log().find("503 store fault"), std::string::npos) << server.Log();
    const Outcome got = Play(server.Url("/test"), "alice", "alice's password", {"--seconds", "5"});
    EXPECT_EQ(got.exitCode, 10) << got.err;
    EXPECT_NE(got.err.find("credential store cannot answer"), std::string::npos) << got.err;

    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    RtspConnection after(server.Port());
    EXPECT_EQ(after.Request("DESCRIBE", server.Url("/test"), "Authorization: " + answer + "\r\n").status, 200)
        << server.Log();
}

// As serve slows them: five failed logins from one address cost nothing, and the
// next answer waits, the right password included (429 with Retry-After, not verified).
TEST_F(RtspTest, RepeatedFailedLoginsFromOneAddressAreSlowedDown)
{
    RtspServer server(StoreArgs());
    for (int i = 0; i < 5; ++i) {
        RtspConnection guess(server.Port());
        EXPECT_EQ(
            guess.Request("DESCRIBE", server.Url("/test"), "Authorization: " + FreshAnswer(server, "guess") + "\r\n")
                .status,
            401);
    }
    RtspConnection early(server.Port());
    const RtspResponse slowed =
        early.Request("DESCRIBE", server.Url("/test"), "Authorization: " + FreshAnswer(server) + "\r\n");
    EXPECT_EQ(slowed.status, 429) << slowed.head << server.Log();
    EXPECT_EQ(slowed.Header("Retry-After"), "1") << slowed.head;
    const Outcome told = Play(server.Url("/test"), "alice", "alice's password", {"--seconds", "2"});
    EXPECT_EQ(told.exitCode, 11) << told.err;
    EXPECT_NE(told.err.find("after failed logins"), std::string::npos) << told.err;

    std::this_thread::sleep_for(milliseconds(1100));
    const Outcome later = Play(server.Url("/test"), "alice", "alice's password", {"--frames", "5"});
    EXPECT_EQ(later.exitCode, 0) << later.err << server.Log();
}

// Both players keep their sessions alive while they run; the one that is stopped
// stops doing so and is dropped once its session times out.
TEST_F(RtspTest, APlayerThatStopsAnsweringIsDroppedByTheSessionTimeout)
{
    std::vector<std::string> args = StoreArgs();
    args.insert(args.end(), {"--session-timeout", "2"});
    RtspServer server(args);
    Child stalled(PlayArgs(server.Url("/test"), "alice", {"--frames", "1000000", "--seconds", "60"}),
                  "alice's password\n");
    ASSERT_TRUE(server.AwaitLog("session ", seconds(10))) << server.Log();
    Child steady(PlayArgs(server.Url("/test"), "alice", {"--frames", "1000000", "--seconds", "8"}),
                 "alice's password\n");
    ::kill(stalled.Pid(), SIGSTOP);
    EXPECT_TRUE(server.AwaitLog("timed out; its connection is closed", seconds(45))) << server.Log();
    ::kill(stalled.Pid(), SIGCONT);
    EXPECT_EQ(stalled.Wait(seconds(20)), 6) << stalled.Err();
    EXPECT_NE(stalled.Err().find("the server closed the connection"), std::string::npos) << stalled.Err();

    // Over four session timeouts, kept alive by its requests.
    EXPECT_EQ(steady.Wait(seconds(30)), 0) << steady.Err();
    EXPECT_GE(FramesOf(steady.Out()), 8 * 20) << steady.Out();
}

TEST_F(RtspTest, TwentyPlayersAtOnceAllDecodeTheSharedTestPattern)
{
    RtspServer server(StoreArgs());
    std::vector<std::unique_ptr<Child>> players;
    for (int i = 0; i < 20; ++i)
        players.push_back(
            std::make_unique<Child>(PlayArgs(server.Url("/test"), "alice", {"--frames", "30"}), "alice's password\n"));
    for (auto& player : players) {
        EXPECT_EQ(player->Wait(seconds(60)), 0) << player->Err();
        EXPECT_GE(FramesOf(player->Out()), 30) << player->Out();
    }
}

TEST_F(RtspTest, FilesUnderTheRootPlayAndNothingOutsideIt)
{
    namespace fs = std::filesystem;
    const fs::path root = folder / "media";
    fs::create_directories(root);
    Child maker({"-q", "videotestsrc", "num-buffers=60", "!", "video/x-raw,width=160,height=120,framerate=30/1", "!",
                 "jpegenc", "!", "avimux", "!", "filesink", "location=" + (root / "clip.avi").string()},
                "", "gst-launch-1.0");
    ASSERT_EQ(maker.Wait(), 0) << maker.Err();
    fs::copy_file(root / "clip.avi", root / "my clip.avi");
    fs::copy_file(root / "clip.avi", folder / "secret.avi");
    fs::create_symlink(folder / "secret.avi", root / "escape.avi");

    std::vector<std::string> args = StoreArgs();
    args.insert(args.end(), {"--root", root.string()});
    RtspServer server(args);
    struct Case {
        const char* path;
        int exitCode;
    };
    const Case cases[] = {
        {"/clip.avi", 0},
        {"/my%20clip.avi", 0},
        {"/../secret.avi", 7},
        {"/%2e%2e/secret.avi", 7},
        {"/media%2f..%2f..%2fsecret.avi", 7},
        {"/escape.avi", 7},
        {"/missing.avi", 7},
    };
    for (const Case& c : cases) {
        const Outcome got = Play(server.Url(c.path), "alice", "alice's password", {"--frames", "20"});
        EXPECT_EQ(got.exitCode, c.exitCode) << c.path << ": " << got.err << server.Log();
        if (c.exitCode == 0) {
            EXPECT_GE(FramesOf(got.out), 20) << c.path << ": " << got.out;
            EXPECT_NE(got.out.find("of 160x120"), std::string::npos) << c.path << ": " << got.out;
        } else {
            EXPECT_EQ(got.out, "") << c.path;
        }
    }
    EXPECT_NE(server.Log().find("403"), std::string::npos) << server.Log();
    // An escaped NUL never reaches the file system.
    RtspConnection player(server.Port());
    const std::string answer = FreshAnswer(server);
    EXPECT_EQ(player.Request("DESCRIBE", server.Url("/clip%00.avi"), "Authorization: " + answer + "\r\n").status, 403);
    // Unauthenticated, nothing is said about the paths at all.
    RtspConnection stranger(server.Port());
    EXPECT_EQ(stranger.Request("DESCRIBE", server.Url("/escape.avi")).status, 401);
    EXPECT_EQ(stranger.Request("DESCRIBE", server.Url("/missing.avi")).status, 401);
}

// A peer that is no ZX8 media server: OPTIONS gets 200, every other method the
// answer given for it (status line, headers, blank line and body, CSeq added).
class FakePeer {
public:
    explicit FakePeer(std::map<std::string, std::string> answers) : answers(std::move(answers))
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        socklen_t size = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener, 4) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot listen");
        port = ntohs(address.sin_port);
        thread = std::thread([this] { Serve(); });
    }
    ~FakePeer()
    {
        stopping = true;
        thread.join();
        ::close(listener);
    }
    std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(port) + "/test"; }

private:
    void Serve()
    {
        while (!stopping) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            std::string buffer;
            while (!stopping) {
                pollfd c{connection, POLLIN, 0};
                if (::poll(&c, 1, 100) <= 0) continue;
                char chunk[4096];
                const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                buffer.append(chunk, static_cast<size_t>(n));
                size_t end;
                while ((end = buffer.find("\r\n\r\n")) != std::string::npos) {
                    const std::string request = buffer.substr(0, end);
                    buffer.erase(0, end + 4);
                    const std::string method = request.substr(0, request.find(' '));
                    const size_t at = request.find("CSeq: ");
                    const std::string cseq = request.substr(at + 6, request.find("\r\n", at) - at - 6);
                    std::string answer =
                        method == "OPTIONS" || !answers.count(method) ? "200 OK\r\n\r\n" : answers[method];
                    answer = "RTSP/1.0 " + answer.insert(answer.find("\r\n") + 2, "CSeq: " + cseq + "\r\n");
                    (void)!::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
                }
            }
            ::close(connection);
        }
    }

    std::map<std::string, std::string> answers;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

std::string WithBody(const std::string& head, const std::string& body)
{
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(RtspTest, PeersThatAreNoZx8MediaServerGetClearExitCodes)
{
    const std::string sdpHead = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\nt=0 0\r\n";
    struct Case {
        const char* what;
        std::map<std::string, std::string> answers;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {"Basic challenge",
         {{"DESCRIBE", "401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n"}},
         7,
         "asks for Basic, not ZX8"},
        {"no challenge", {{"DESCRIBE", "401 Unauthorized\r\n\r\n"}}, 7, "without a challenge"},
        {"audio only",
         {{"DESCRIBE", WithBody("200 OK\r\nContent-Type: application/sdp\r\n", sdpHead + "m=audio 0 RTP/AVP 0\r\n")}},
         12,
         "no video"},
        {"no frame",
         {{"DESCRIBE", WithBody("200 OK\r\nContent-Type: application/sdp\r\n",
                                sdpHead + "m=video 0 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\n")},
          {"SETUP", "200 OK\r\nSession: s1\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n"}},
         12,
         "no frame was decoded in time"},
    };
    for (const Case& c : cases) {
        FakePeer peer(c.answers);
        const Outcome got = Play(peer.Url(), "alice", "alice's password", {"--seconds", "1"});
        EXPECT_EQ(got.exitCode, c.exitCode) << c.what << ": " << got.err;
        EXPECT_NE(got.err.find(c.message), std::string::npos) << c.what << ": " << got.err;
    }
}

// A connection that must be a raw TCP socket to the server, for the HTTP tunnel's two halves.
int ConnectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
    return fd;
}

std::string ReadHead(int fd)
{
    std::string text;
    char c;
    while (text.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) text.push_back(c);
    return text.substr(0, text.find("\r\n"));
}

// Tunnelled over HTTP, a request would reach a connection authenticated through its other
// half; the server refuses every tunnelled request, a verified answer included.
TEST_F(RtspTest, RequestsTunnelledOverHttpAreRefused)
{
    RtspServer server(StoreArgs());
    const std::string answer = FreshAnswer(server);
    const int get = ConnectTo(server.Port());
    const std::string cookie = "x-sessioncookie: tunnel1\r\n";
    const std::string getText = "GET /test HTTP/1.0\r\n" + cookie + "Accept: application/x-rtsp-tunnelled\r\n\r\n";
    (void)!::send(get, getText.data(), getText.size(), MSG_NOSIGNAL);
    EXPECT_EQ(ReadHead(get), "HTTP/1.0 200 OK");
    const int post = ConnectTo(server.Port());
    const std::string postText = "POST /test HTTP/1.0\r\n" + cookie +
                                 "Content-Type: application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\n\r\n";
    (void)!::send(post, postText.data(), postText.size(), MSG_NOSIGNAL);
    const std::string request =
        "DESCRIBE " + server.Url("/test") + " RTSP/1.0\r\nCSeq: 1\r\nAuthorization: " + answer + "\r\n\r\n";
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(request.data()), request.size());
    (void)!::send(post, encoded, std::strlen(encoded), MSG_NOSIGNAL);
    g_free(encoded);
    EXPECT_EQ(ReadHead(get), "RTSP/1.0 403 Forbidden");
    ::close(post);
    ::close(get);
    // The answer was not spent: it still lets a plain connection in.
    RtspConnection plain(server.Port());
    EXPECT_EQ(plain.Request("DESCRIBE", server.Url("/test"), "Authorization: " + answer + "\r\n").status, 200);
}

}  // namespace
}  // namespace hostprog
