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
#include <functional>
#include <map>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "loopback.h"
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
        return std::regex_search(report, match, std::regex(R"((\d+) frames? of (\d+)x(\d+))")) ? std::stoi(match[1])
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
    ASSERT_EQ(PngSize(snapshot), std::make_pair(320, 240));
    EXPECT_NE(server.Log().find("status=200 user=alice verdict=verified"), std::string::npos) << server.Log();

    // The frame is the pattern itself: the server's source and encoder, decoded
    // without RTP in between, give the same picture within JPEG's own noise. The
    // pattern's lower right corner is noise that changes with every frame.
    const std::string clean =
        DecodeToRgb({"videotestsrc", "num-buffers=1", "!", "video/x-raw,format=I420,width=320,height=240", "!",
                     "jpegenc", "!", "jpegdec"},
                    folder / "clean.rgb");
    const std::string shown =
        DecodeToRgb({"filesrc", "location=" + snapshot.string(), "!", "pngdec"}, folder / "shown.rgb");
    ASSERT_EQ(clean.size(), 320u * 240u * 3u);
    const PixelDistance distance = Distance(shown, clean, 320, 32, [](int x, int y) { return x < 224 || y < 160; });
    EXPECT_LT(distance.meanChannel, 3.0);
    EXPECT_LT(distance.farShare, 0.01);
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

// The shared pattern's media is released by a connection that closes after its
// DESCRIBE; a connection opened at that moment must still find it, or a new one.
TEST_F(RtspTest, VerifiedDescribesOnConnectionsOpenedAsOthersCloseAllSucceed)
{
    RtspServer server(StoreArgs());
    auto previous = std::make_unique<RtspConnection>(server.Port());
    ASSERT_EQ(
        previous->Request("DESCRIBE", server.Url("/test"), "Authorization: " + FreshAnswer(server) + "\r\n").status,
        200);
    int ok = 0;
    std::map<int, int> others;
    for (int i = 0; i < 200; ++i) {
        const std::string answer = FreshAnswer(server);
        previous.reset();
        auto next = std::make_unique<RtspConnection>(server.Port());
        const int status = next->Request("DESCRIBE", server.Url("/test"), "Authorization: " + answer + "\r\n").status;
        ++(status == 200 ? ok : others[status]);
        previous = std::move(next);
    }
    EXPECT_EQ(ok, 200) << ::testing::PrintToString(others) << server.Log();
}

// The shared pattern runs while it is in use and for --pattern-idle after; then
// it stops, and whoever asks for it next gets it made anew, never a 503, even
// when asking just as it stops.
TEST_F(RtspTest, TheSharedPatternStopsAfterAnIdleSpellAndStartsAgainForTheNextPlayer)
{
    std::vector<std::string> args = StoreArgs();
    args.insert(args.end(), {"--pattern-idle", "1"});
    RtspServer server(args);
    const std::string stopped = "the test pattern stopped: nobody has asked for it or watched it for 1 s";
    auto stops = [&] {
        const std::string log = server.Log();
        int count = 0;
        for (size_t at = log.find(stopped); at != std::string::npos; at = log.find(stopped, at + 1)) ++count;
        return count;
    };
    const Outcome first = Play(server.Url("/test"), "alice", "alice's password", {"--frames", "30"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_TRUE(server.AwaitLog(stopped, seconds(10))) << server.Log();
    // A viewer keeps it running however long it watches.
    const Outcome watched = Play(server.Url("/test"), "alice", "alice's password", {"--frames", "120"});
    EXPECT_EQ(watched.exitCode, 0) << watched.err;
    EXPECT_EQ(FramesOf(watched.out), 120) << watched.out;
    EXPECT_EQ(stops(), 1) << server.Log();
    // Asked for around the moment it stops.
    for (const int wait : {1000, 1100, 1150, 1200, 1250, 1300}) {
        std::this_thread::sleep_for(milliseconds(wait));
        RtspConnection connection(server.Port());
        EXPECT_EQ(connection.Request("DESCRIBE", server.Url("/test"), "Authorization: " + FreshAnswer(server) + "\r\n")
                      .status,
                  200)
            << wait << server.Log();
    }
    EXPECT_GE(stops(), 3) << server.Log();
    EXPECT_EQ(server.Log().find(" 503 "), std::string::npos) << server.Log();
}

// Before authentication a request naming a session learns nothing of it: a
// session that exists and one that does not both get 401 with a challenge.
TEST_F(RtspTest, UnauthenticatedRequestsNamingASessionGet401WhateverTheSession)
{
    RtspServer server(StoreArgs());
    RtspConnection owner(server.Port());
    ASSERT_EQ(owner.Request("DESCRIBE", server.Url("/test"), "Authorization: " + FreshAnswer(server) + "\r\n").status,
              200);
    const RtspResponse setup =
        owner.Request("SETUP", server.Url("/test/stream=0"), "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    ASSERT_EQ(setup.status, 200) << setup.head;
    const std::string existing = setup.Header("Session").substr(0, setup.Header("Session").find(';'));
    for (const std::string& session : {existing, std::string("NoSuchSession1")}) {
        for (const char* method : {"PLAY", "PAUSE", "TEARDOWN", "GET_PARAMETER", "SETUP"}) {
            RtspConnection stranger(server.Port());
            const RtspResponse got = stranger.Request(method, server.Url("/test"), "Session: " + session + "\r\n");
            EXPECT_EQ(got.status, 401) << method << " " << session << "\n" << got.head;
            EXPECT_EQ(got.Header("WWW-Authenticate").rfind("ZX8 realm=\"Test Realm\", nonce=", 0), 0u)
                << method << " " << session << "\n"
                << got.head;
            EXPECT_EQ(got.Header("Session"), session) << method << " " << session;  // echoed as sent, no timeout
        }
    }
    // Authenticated, the unknown session is told as such; the strangers that named
    // the owner's session and hung up did not end its media.
    EXPECT_EQ(owner.Request("PLAY", server.Url("/test"), "Session: NoSuchSession1\r\n").status, 454);
    EXPECT_EQ(owner.Request("PLAY", server.Url("/test"), "Session: " + existing + "\r\n").status, 200);
    EXPECT_GT(owner.MediaFramesWithin(milliseconds(500)), 0);
}

// Failed logins name the client's address as serve's do, and bytes that players
// sent reach the log escaped: no C0, DEL or C1 byte (0x9B opens a terminal command).
TEST_F(RtspTest, LogLinesNameTheClientAndEscapeWhatPlayersSent)
{
    RtspServer server(StoreArgs());
    RtspConnection guess(server.Port());
    EXPECT_EQ(guess.Request("DESCRIBE", server.Url("/test"), "Authorization: " + FreshAnswer(server, "guess") + "\r\n")
                  .status,
              401);
    RtspConnection odd(server.Port());
    EXPECT_EQ(odd.Request("DESCRIBE", server.Url("/te\x9B"
                                                 "2J\x7F"
                                                 "st"))
                  .status,
              401);
    ASSERT_TRUE(server.AwaitLog("\\x9B2J\\x7Fst", seconds(5))) << server.Log();
    const std::string log = server.Log();
    EXPECT_NE(
        log.find(
            "client=127.0.0.1 method=DESCRIBE path=/test status=401 user=alice verdict=refused reason=\"failed login"),
        std::string::npos)
        << log;
    for (const char c : log) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte < 0x7F)) << "byte " << int(byte) << " in the log";
    }
}

int ConnectTo(int port);
std::string ReadHead(int fd);

// The resident memory of a process, in KiB.
long ResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Before anything is checked, a declared body is only a number: one above the
// limit is refused with 413 and the connection closed, without room made for it
// or any of it read.
TEST_F(RtspTest, ARequestDeclaringAHugeBodyIsRefusedWithoutBeingBuffered)
{
    RtspServer server(StoreArgs());
    for (int i = 0; i < 8; ++i) FreshAnswer(server);  // the server's threads are up
    const long before = ResidentKiB(server.Pid());
    const std::string filler(64 * 1024, 'x');
    for (int i = 0; i < 4; ++i) {
        const int fd = ConnectTo(server.Port());
        const std::string head =
            "DESCRIBE " + server.Url("/test") +
            " RTSP/1.0\r\nCSeq: 1\r\nContent-Type: text/plain\r\nContent-Length: 2147483648\r\n\r\n";
        ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
        for (int chunk = 0; chunk < 64; ++chunk)
            if (::send(fd, filler.data(), filler.size(), MSG_NOSIGNAL) <= 0) break;
        EXPECT_EQ(ReadHead(fd), "RTSP/1.0 413 Request Entity Too Large");
        char c;
        ssize_t got;
        while ((got = ::recv(fd, &c, 1, 0)) > 0) {
        }
        EXPECT_TRUE(got == 0 || errno == ECONNRESET) << "the connection stays open";
        ::close(fd);
    }
    const long after = ResidentKiB(server.Pid());
    EXPECT_LT(after - before, 1024) << before << " KiB before, " << after << " KiB after";
    EXPECT_TRUE(server.AwaitLog("127.0.0.1 413 a request declares a body over", seconds(5))) << server.Log();
    // A body within the limit is still read.
    RtspConnection player(server.Port());
    EXPECT_EQ(player.Request("DESCRIBE", server.Url("/test"), "Content-Length: 0\r\n").status, 401);
}

// Before authentication the server library would keep every header line it
// reads: a head over 32 KiB is answered 431 and its connection closed, and a
// flood of header lines moves the server's memory by little while a player plays.
TEST_F(RtspTest, ARequestHeadOverTheLimitIsRefusedWithoutBeingBuffered)
{
    RtspServer server(StoreArgs());
    for (int i = 0; i < 8; ++i) FreshAnswer(server);  // the server's threads are up
    // A head just within the limit, and a body within its own, are read as before.
    std::string lines;
    while (lines.size() < 31 * 1024) lines += "X-Filler: " + std::string(90, 'y') + "\r\n";
    RtspConnection near(server.Port());
    EXPECT_EQ(near.Request("DESCRIBE", server.Url("/test"), lines).status, 401);
    EXPECT_EQ(
        near.Request("DESCRIBE", server.Url("/test"), "Content-Length: 16384\r\n\r\n" + std::string(16384, 'b')).status,
        401);
    // An interleaved frame is passed over, not taken for a head.
    ASSERT_TRUE(near.Send(std::string("$\x00\xea\x60", 4) + std::string(60000, 'm')));
    EXPECT_EQ(near.Request("OPTIONS", server.Url("/test")).status, 200);

    Child player(PlayArgs(server.Url("/test"), "alice", {"--frames", "90", "--seconds", "30"}), "alice's password\n");
    ASSERT_TRUE(server.AwaitLog("session", seconds(10))) << server.Log();
    const long before = ResidentKiB(server.Pid());
    const std::string flood = [] {
        std::string text;
        while (text.size() < 64 * 1024) text += "X: y\r\n";
        return text;
    }();
    for (int i = 0; i < 2; ++i) {
        const int fd = ConnectTo(server.Port());
        const std::string head = "DESCRIBE " + server.Url("/test") + " RTSP/1.0\r\nCSeq: 7\r\n";
        ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
        std::size_t sent = 0;  // 10 MB, 1.7 M header lines
        while (sent < 10 * 1024 * 1024) {
            const ssize_t n = ::send(fd, flood.data(), flood.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        std::string answer;
        char c;
        while (answer.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) answer.push_back(c);
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "RTSP/1.0 431 Request Header Fields Too Large") << sent;
        EXPECT_NE(answer.find("CSeq: 7\r\n"), std::string::npos) << answer;
        ssize_t got;
        while ((got = ::recv(fd, &c, 1, 0)) > 0) {
        }
        EXPECT_TRUE(got == 0 || errno == ECONNRESET) << "the connection stays open";
        ::close(fd);
    }
    const long after = ResidentKiB(server.Pid());
    EXPECT_LT(after - before, 4 * 1024) << before << " KiB before, " << after << " KiB after";
    EXPECT_EQ(player.Wait(), 0) << player.Err();
    EXPECT_EQ(FramesOf(player.Out()), 90) << player.Out();
    EXPECT_TRUE(server.AwaitLog("127.0.0.1 431 a request head over 32768 bytes; the connection is closed", seconds(5)))
        << server.Log();
    // Heads are measured anew for each request, and the connection that answered a challenge is served.
    RtspConnection again(server.Port());
    const RtspResponse challenged = again.Request("DESCRIBE", server.Url("/test"), lines);
    ASSERT_EQ(challenged.status, 401);
    EXPECT_EQ(again
                  .Request("DESCRIBE", server.Url("/test"),
                           lines + "Authorization: " +
                               AnswerFor(challenged.Header("WWW-Authenticate"), "alice", "alice's password") + "\r\n")
                  .status,
              200);
}

// Connections are taken within limits, in all and from one address, before the
// server library sees them; a refused one is closed at once, and a freed place is
// taken again.
TEST_F(RtspTest, ConnectionsAreLimitedInAllAndPerAddress)
{
    std::vector<std::string> args = StoreArgs();
    args.insert(args.end(), {"--max-connections", "5", "--max-per-address", "3"});
    RtspServer server(args);
    auto options = [&](RtspConnection& c) { return c.Request("OPTIONS", server.Url("/test")).status; };
    std::vector<std::unique_ptr<RtspConnection>> mine;
    for (int i = 0; i < 3; ++i) {
        mine.push_back(std::make_unique<RtspConnection>(server.Port(), "127.0.0.1"));
        EXPECT_EQ(options(*mine.back()), 200) << i;
    }
    RtspConnection fourth(server.Port(), "127.0.0.1");
    EXPECT_TRUE(fourth.ClosedWithin(milliseconds(2000)));
    RtspConnection other1(server.Port(), "127.0.0.2"), other2(server.Port(), "127.0.0.2");
    EXPECT_EQ(options(other1), 200);
    EXPECT_EQ(options(other2), 200);
    RtspConnection sixth(server.Port(), "127.0.0.3");
    EXPECT_TRUE(sixth.ClosedWithin(milliseconds(2000)));
    mine.pop_back();
    ASSERT_TRUE(server.AwaitLog("connection closed", seconds(5)));
    RtspConnection again(server.Port(), "127.0.0.1");
    EXPECT_EQ(options(again), 200);
    const std::string log = server.Log();
    EXPECT_NE(log.find("127.0.0.1 refused: 3 connections open from it"), std::string::npos) << log;
    EXPECT_NE(log.find("127.0.0.3 refused: 5 connections open"), std::string::npos) << log;
}

// A connection that is not authenticated has a bounded time for each complete
// request: silence, or a head sent a byte at a time, does not hold it. An
// authenticated one may be idle.
TEST_F(RtspTest, UnauthenticatedConnectionsMustCompleteEachRequestInTime)
{
    std::vector<std::string> args = StoreArgs();
    args.insert(args.end(), {"--challenge-timeout", "2"});
    RtspServer server(args);
    RtspConnection silent(server.Port());
    RtspConnection drip(server.Port());
    RtspConnection challenged(server.Port());
    EXPECT_EQ(challenged.Request("DESCRIBE", server.Url("/test")).status, 401);
    RtspConnection player(server.Port());
    ASSERT_EQ(player.Request("DESCRIBE", server.Url("/test"), "Authorization: " + FreshAnswer(server) + "\r\n").status,
              200);
    const std::string head = "DESCRIBE " + server.Url("/test") + " RTSP/1.0\r\nCSeq: 1\r\nX-Slow: ";
    const auto started = std::chrono::steady_clock::now();
    bool dripClosed = false;
    for (size_t at = 0; at < 200 && !dripClosed; ++at) {
        drip.Send(std::string(1, at < head.size() ? head[at] : 'a'));
        dripClosed = drip.ClosedWithin(milliseconds(250));
    }
    EXPECT_TRUE(dripClosed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(10));
    EXPECT_TRUE(silent.ClosedWithin(milliseconds(2000)));
    EXPECT_TRUE(challenged.ClosedWithin(milliseconds(2000)));
    EXPECT_EQ(player.Request("OPTIONS", server.Url("/test")).status, 200);
    EXPECT_NE(server.Log().find("closed: not authenticated, and no complete request within 2 s"), std::string::npos)
        << server.Log();
}

// At its descriptor limit the server stops accepting for a moment, says so once,
// does not spin, and takes players again once descriptors are free.
TEST_F(RtspTest, AtTheDescriptorLimitAcceptingPausesAndResumes)
{
    std::vector<std::string> args = StoreArgs();
    args.insert(args.end(), {"--challenge-timeout", "3600"});
    RtspServer server(args, "127.0.0.1:0", 64);
    std::vector<std::unique_ptr<RtspConnection>> held;
    while (held.size() < 80 && !server.AwaitLog("accepting paused", seconds(0))) {
        held.push_back(std::make_unique<RtspConnection>(server.Port()));
        std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_TRUE(server.AwaitLog("accepting paused", seconds(5))) << server.Log();
    // Paused, the server sleeps: a second of waiting costs it little processor time.
    auto cpu = [&] {
        std::ifstream stat("/proc/" + std::to_string(server.Pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i == 14 || i == 15) ticks += std::stol(field);
        return ticks;
    };
    const long before = cpu();
    std::this_thread::sleep_for(seconds(1));
    EXPECT_LT(cpu() - before, 30) << "clock ticks in a second";
    const std::string log = server.Log();
    EXPECT_EQ(log.find("accepting paused"), log.rfind("accepting paused")) << "told once";
    held.clear();
    std::this_thread::sleep_for(seconds(1));
    const Outcome played = Play(server.Url("/test"), "alice", "alice's password", {"--frames", "3"});
    EXPECT_EQ(played.exitCode, 0) << played.err << server.Log();
    EXPECT_TRUE(server.AwaitLog("accepting again", seconds(5))) << server.Log();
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
    EXPECT_NE(server.Log().find("status=503 user=alice verdict=fault reason=\"store fault"), std::string::npos)
        << server.Log();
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

// Behind a trusted proxy the client it forwards for is counted, not the proxy.
TEST_F(RtspTest, BehindATrustedProxyTheForwardedClientIsSlowedDown)
{
    std::vector<std::string> args = StoreArgs();
    args.insert(args.end(), {"--trusted-proxy", "127.0.0.1"});
    RtspServer server(args);
    const auto describe = [&](const std::string& password, const std::string& forwardedFor) {
        RtspConnection connection(server.Port());
        return connection
            .Request(
                "DESCRIBE", server.Url("/test"),
                "X-Forwarded-For: " + forwardedFor + "\r\nAuthorization: " + FreshAnswer(server, password) + "\r\n")
            .status;
    };
    for (int i = 0; i < 5; ++i) EXPECT_EQ(describe("guess", "10.0.0." + std::to_string(i) + ", 192.0.2.66"), 401);
    EXPECT_EQ(describe("alice's password", "192.0.2.66"), 429) << server.Log();
    EXPECT_EQ(describe("alice's password", "192.0.2.7"), 200) << server.Log();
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

// The shared pattern's stream waits on each viewer in turn; viewers that stop
// reading (here: never read, with a small receive buffer) are closed within
// seconds instead of holding everyone's frames until their sessions time out.
TEST_F(RtspTest, ViewersThatStopReadingAreClosedWithinSeconds)
{
    RtspServer server(StoreArgs());
    std::vector<std::unique_ptr<RtspConnection>> stalled;
    for (int i = 0; i < 3; ++i) {
        auto connection = std::make_unique<RtspConnection>(server.Port(), nullptr, 4096);
        ASSERT_EQ(connection->Request("DESCRIBE", server.Url("/test"), "Authorization: " + FreshAnswer(server) + "\r\n")
                      .status,
                  200);
        const RtspResponse setup = connection->Request("SETUP", server.Url("/test/stream=0"),
                                                       "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
        ASSERT_EQ(setup.status, 200) << setup.head;
        const std::string session = setup.Header("Session").substr(0, setup.Header("Session").find(';'));
        ASSERT_EQ(connection->Request("PLAY", server.Url("/test"), "Session: " + session + "\r\n").status, 200);
        stalled.push_back(std::move(connection));
    }
    const auto started = std::chrono::steady_clock::now();
    const std::string told = "(alice) closed: it has taken nothing of its stream for 3 s";
    auto count = [&] {
        const std::string log = server.Log();
        int n = 0;
        for (size_t at = log.find(told); at != std::string::npos; at = log.find(told, at + 1)) ++n;
        return n;
    };
    while (count() < 3 && std::chrono::steady_clock::now() - started < seconds(20))
        std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(count(), 3) << server.Log();
    for (auto& connection : stalled) EXPECT_TRUE(connection->ClosedWithin(milliseconds(5000)));
    const Outcome played = Play(server.Url("/test"), "alice", "alice's password", {"--frames", "10"});
    EXPECT_EQ(played.exitCode, 0) << played.err;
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

// A file without video is not started as a stream that would never deliver a
// frame: DESCRIBE is answered 415 at once, saying what the file holds, and the
// player ends with "nothing to decode" (12) and those words.
TEST_F(RtspTest, FilesWithoutVideoAreToldAsWhatTheyHold)
{
    namespace fs = std::filesystem;
    const fs::path root = folder / "media";
    fs::create_directories(root);
    Child maker({"-q", "audiotestsrc", "num-buffers=20", "!", "wavenc", "!", "filesink",
                 "location=" + (root / "tone.wav").string()},
                "", "gst-launch-1.0");
    ASSERT_EQ(maker.Wait(), 0) << maker.Err();
    std::ofstream(root / "notes.txt") << "not media at all\n";
    std::vector<std::string> args = StoreArgs();
    args.insert(args.end(), {"--root", root.string()});
    RtspServer server(args);
    const struct {
        const char* path;
        const char* holds;
    } cases[] = {
        {"/tone.wav", "the file holds audio only (audio/"},
        {"/notes.txt", "the file holds no media"},
    };
    for (const auto& c : cases) {
        const Outcome got = Play(server.Url(c.path), "alice", "alice's password", {"--seconds", "8"});
        EXPECT_EQ(got.exitCode, 12) << c.path << ": " << got.err;
        EXPECT_NE(got.err.find(std::string("the server cannot stream ") + c.path + ": " + c.holds), std::string::npos)
            << got.err;
        EXPECT_NE(server.Log().find(std::string("DESCRIBE ") + c.path + " 415 alice: " + c.holds), std::string::npos)
            << server.Log();
    }
}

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

// Against a server that never finishes its answer, floods media instead of
// answering, or declares an error body of 2 GB, --seconds bounds the whole run
// and the body is not read.
TEST_F(RtspTest, PlayEndsWithinItsTimeLimitWhateverTheServerSends)
{
    using Behaviour = FakePeer::Behaviour;
    auto send = [](int fd, const std::string& text) {
        return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    };
    struct Case {
        const char* what;
        Behaviour describe;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {"a byte at a time",
         [&](int fd, const std::string& cseq, const std::atomic<bool>& stopping) {
             send(fd, "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\nX-Drip: ");
             while (!stopping && send(fd, "a")) std::this_thread::sleep_for(milliseconds(100));
         },
         14, "did not answer DESCRIBE within the time limit"},
        {"media instead of the answer",
         [&](int fd, const std::string&, const std::atomic<bool>& stopping) {
             const std::string packet = std::string("$\x00\x04\x00", 4) + std::string(1024, '\x80');
             while (!stopping && send(fd, packet)) {
             }
         },
         14, "sent media but no answer to DESCRIBE"},
        {"a 401 with a body of 2 GB",
         [&](int fd, const std::string& cseq, const std::atomic<bool>& stopping) {
             send(fd, "RTSP/1.0 401 Unauthorized\r\nCSeq: " + cseq +
                          "\r\nWWW-Authenticate: ZX8 realm=\"x\", nonce=\"1\"\r\nContent-Length: 2147483648\r\n\r\n");
             const std::string zeros(64 * 1024, '\0');
             while (!stopping && send(fd, zeros)) {
             }
         },
         7, "declares a body over 64 KiB"},
    };
    for (const Case& c : cases) {
        FakePeer peer({}, c.describe);
        const auto started = std::chrono::steady_clock::now();
        const Outcome got = Play(peer.Url(), "alice", "alice's password", {"--seconds", "2"});
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(got.exitCode, c.exitCode) << c.what << ": " << got.err;
        EXPECT_NE(got.err.find(c.message), std::string::npos) << c.what << ": " << got.err;
        EXPECT_LT(took, seconds(8)) << c.what;  // 2 s, a second for the teardown, and the program's start
    }
}

// A connection that must be a raw TCP socket to the server, for the HTTP tunnel's two halves.
int ConnectTo(int port)
{
    const int fd = ConnectLoopback(port, 5);
    if (fd < 0) throw std::runtime_error("connect");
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
