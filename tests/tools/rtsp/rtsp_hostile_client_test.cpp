// zx8-host rtsp-serve against clients that mean it harm, all on one address and
// at once: each gets a clear status or a closed connection and no media, the
// server's memory stays where it was, a player plays meanwhile, and SIGTERM
// stops the server at once with such connections open.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "answers.h"
#include "loopback.h"
#include "rtsp_fixture.h"

namespace hostprog {
namespace {

using std::chrono::seconds;

// Each test begins with alice in the user store, and passes that store to its server through
// StoreArgs.
class RtspHostileClientTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        AddUser("alice", "alice's password");
    }
};

// Everything the server sends until it closes (or 5 s of silence).
std::string ReadToEnd(int fd)
{
    // A close, an error and a receive timeout all end the loop, so the text alone does not tell
    // which it was.
    std::string got;
    char chunk[4096];
    ssize_t n;
    while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) got.append(chunk, static_cast<size_t>(n));
    return got;
}

// Lists every status line in the order received: a 401 followed by a 400 gives {401, 400}.
// Comparing the whole list therefore checks the number and order of the answers as well as their
// values.
std::vector<int> Statuses(const std::string& answers)
{
    std::vector<int> found;
    const std::regex status(R"(RTSP/1\.0 (\d{3}) )");
    for (auto it = std::sregex_iterator(answers.begin(), answers.end(), status); it != std::sregex_iterator(); ++it)
        found.push_back(std::stoi((*it)[1]));
    return found;
}

TEST_F(RtspHostileClientTest, EachGetsAClearStatusOrACloseAndNoMediaWhileAPlayerPlays)
{
    std::vector<std::string> args = StoreArgs();
    // Two seconds is less than the 5 given to ConnectLoopback, so a connection dropped on this
    // limit is seen to close before the reader gives up.
    args.insert(args.end(), {"--challenge-timeout", "2"});
    RtspServer server(args);
    const std::string url = server.Url("/test");
    auto request = [&](const std::string& method, const std::string& lines) {
        return method + " " + url + " RTSP/1.0\r\n" + lines + "\r\n";
    };
    std::string manyLines, pipelined;
    // Each line is short, but together they come to 108,890 bytes.
    for (int i = 0; i < 10000; ++i) manyLines += "X-" + std::to_string(i) + ": y\r\n";
    std::vector<int> fifty;
    // Fifty requests sent in one piece, none with credentials, so each must get its own 401.
    for (int i = 1; i <= 50; ++i) {
        pipelined += request("DESCRIBE", "CSeq: " + std::to_string(i) + "\r\n");
        fifty.push_back(401);
    }
    // An empty list means the server closes without any status. Texts with a zero byte inside are
    // built with an explicit length, as a plain literal would end there. In the last case the two
    // frames announce 0xffff = 65535 and 0x0010 = 16 bytes and carry exactly that many, so the
    // SETUP after them begins on a frame boundary; its URL starts at offset 6, after "SETUP ".
    const struct {
        const char* what;
        std::string text;
        std::vector<int> statuses;  // in order, then the server closes
    } cases[] = {
        {"a CSeq of 23 digits", request("OPTIONS", "CSeq: 99999999999999999999999\r\n"), {400}},
        {"a negative CSeq", request("OPTIONS", "CSeq: -5\r\n"), {400}},
        {"a CSeq that is no number", request("DESCRIBE", "CSeq: abc\r\n"), {401}},
        {"a negative Content-Length", request("DESCRIBE", "CSeq: 1\r\nContent-Length: -5\r\n"), {400}},
        {"a Content-Length that is no number", request("DESCRIBE", "CSeq: 1\r\nContent-Length: abc\r\n"), {401}},
        {"a Content-Length of 26 digits",
         request("DESCRIBE", "CSeq: 1\r\nContent-Length: 99999999999999999999999999\r\n"),
         {400}},
        {"a body announced and never sent", request("DESCRIBE", "CSeq: 1\r\nContent-Length: 100\r\n") + "abc", {}},
        {"bytes that are no RTSP", std::string("\x00\x01\xFF\xFE hello\r\n\r\n", 14), {}},
        {"10 000 header lines", request("DESCRIBE", "CSeq: 1\r\n" + manyLines), {431}},
        {"an Authorization of 1 MiB",
         request("DESCRIBE", "CSeq: 1\r\nAuthorization: ZX8 username=\"" + std::string(1 << 20, 'a') + "\"\r\n"),
         {431}},
        {"a request line of 1 MiB that never ends", "DESCRIBE " + url + "/" + std::string(1 << 20, 'p'), {431}},
        {"50 requests before the first is answered", pipelined, fifty},
        {"interleaved frames, then SETUP and PLAY before authenticating",
         std::string("$\x00\xff\xff", 4) + std::string(65535, 'x') + std::string("$\x01\x00\x10", 4) +
             std::string(16, 'y') +
             request("SETUP", "CSeq: 3\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")
                 .replace(6, url.size(), url + "/stream=0") +
             request("PLAY", "CSeq: 4\r\n"),
         {401, 401}},
    };

    // Started before the hostile connections and waited for after them, so it has to keep playing
    // while they are served.
    Child player({"play", url, "--user", "alice", "--password-stdin", "--frames", "60", "--seconds", "30", "--prefs",
                  (folder / "preferences").string()},
                 "alice's password\n");
    // The memory figure below is taken only after this, so the cost of setting up the player's
    // session is not counted as growth.
    ASSERT_TRUE(server.AwaitLog("session", seconds(10))) << server.Log();
    const long before = ResidentKiB(server.Pid());
    std::vector<int> fds;
    // All connections are opened before the first byte is sent, so the server holds every case at
    // the same time.
    for (const auto& c : cases) {
        fds.push_back(ConnectLoopback(server.Port(), 5));
        ASSERT_GE(fds.back(), 0) << c.what;
    }
    // Everything is sent before any answer is read. The server may close on an oversized text
    // before it has all been taken, so the result of sending is not checked.
    for (size_t i = 0; i < fds.size(); ++i) SendAll(fds[i], cases[i].text);  // refused midway is fine
    for (size_t i = 0; i < fds.size(); ++i) {
        const std::string got = ReadToEnd(fds[i]);
        char c;
        EXPECT_LE(::recv(fds[i], &c, 1, MSG_DONTWAIT), 0) << cases[i].what << ": left open";
        EXPECT_EQ(Statuses(got), cases[i].statuses) << cases[i].what << ": " << got.substr(0, 400);
        // Interleaved media frames begin with '$', so none of the answers may contain one.
        EXPECT_EQ(got.find('$'), std::string::npos) << cases[i].what << ": media before authenticating";
        EXPECT_EQ(got.find("application/sdp"), std::string::npos) << cases[i].what;
        ::close(fds[i]);
    }
    const long after = ResidentKiB(server.Pid());
    // The limit is 4 MiB. Two of the cases alone send over 1 MiB each, and thirteen connections
    // were open together.
    EXPECT_LT(after - before, 4 * 1024) << before << " KiB before, " << after << " KiB after";
    // The player must end by itself with success, having shown all 60 frames it asked for.
    EXPECT_EQ(player.Wait(), 0) << player.Err();
    EXPECT_NE(player.Out().find("60 frames of 320x240"), std::string::npos) << player.Out();
}

TEST_F(RtspHostileClientTest, SigtermStopsTheServerAtOnceWithHostileConnectionsOpen)
{
    RtspServer server(StoreArgs());
    const std::string head = "DESCRIBE " + server.Url("/test") + " RTSP/1.0\r\nCSeq: 1\r\n";
    // Each text leaves the server waiting: for the rest of a header, for 997 more body bytes, for
    // the end of a 40,000 character header, for most of a 65,535 byte frame, or for the end of a
    // request line.
    const std::string hostile[] = {
        head + "X-Never: ends", head + "Content-Length: 1000\r\n\r\nabc", head + "X: " + std::string(40000, 'h'),
        std::string("$\x00\xff\xff", 4) + "half a frame", "DESCRIBE " + server.Url("/") + std::string(20000, 'p')};
    std::vector<int> fds;
    for (const std::string& text : hostile) {
        fds.push_back(ConnectLoopback(server.Port(), 5));
        SendAll(fds.back(), text);
    }
    RtspConnection idle(server.Port());
    // An answered request on a later connection shows that the server is up and serving while the
    // others hang.
    ASSERT_EQ(idle.Request("OPTIONS", server.Url("/test")).status, 200);
    const auto started = std::chrono::steady_clock::now();
    // Stop returns only when the process has been reaped, so the time measured covers the whole
    // shutdown and not just the signal.
    server.Stop();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, seconds(1));
    EXPECT_NE(server.Log().find("stopped on SIGTERM"), std::string::npos) << server.Log();
    for (int fd : fds) {
        // The server is gone, so these reads end without waiting. The bound leaves room for one
        // short answer at most.
        EXPECT_LE(ReadToEnd(fd).size(), 200u);
        ::close(fd);
    }
}

}  // namespace
}  // namespace hostprog
