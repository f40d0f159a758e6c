// zx8-host play against RTSP servers that mean it harm: each run ends soon, with
// the exit code its case is documented with, in memory that does not grow with
// what the server sends, and with nothing of the server's text raw on standard error.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "rtsp_fixture.h"

namespace hostprog {
namespace {

using std::chrono::seconds;

class RtspHostilePeerTest : public ProgramTest {};

bool SendText(int fd, const std::string& text)
{
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Sends the text over and over until the player goes or the peer stops. A player
// that has gone may leave its end with a closed window, so no send may block.
void Flood(int fd, const std::string& text, const std::atomic<bool>& stopping)
{
    while (!stopping) {
        pollfd writable{fd, POLLOUT, 0};
        if (::poll(&writable, 1, 100) == 0) continue;
        if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) return;
    }
}

// The largest resident size any child waited for so far reached, in KiB.
long ChildrenPeakKiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

TEST_F(RtspHostilePeerTest, EachRunEndsSoonWithItsOwnExitCodeInBoundedMemory)
{
    using Behaviour = FakePeer::Behaviour;
    const std::string challenge = "401 Unauthorized\r\nWWW-Authenticate: ZX8 realm=\"Test Realm\", nonce=\"1\"\r\n\r\n";
    const std::string garbage = "\x1B[2J\x01\xFFm=video\r\nzzzz\r\n";
    struct Case {
        const char* what;
        std::map<std::string, std::string> answers;
        Behaviour describe;
        int exitCode;
        const char* message;
        int describes;  // how many DESCRIBEs the player may send, 0: not counted
    };
    const Case cases[] = {
        {"a head that never ends",
         {},
         [](int fd, const std::string& cseq, const std::atomic<bool>& stopping) {
             SendText(fd, "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\n");
             std::string lines;
             while (lines.size() < 64 * 1024) lines += "X: y\r\n";
             Flood(fd, lines, stopping);
         },
         7,
         "the server's answer runs over 144 KiB",
         0},
        {"a 200 declaring a body of 100 GB",
         {},
         [](int fd, const std::string& cseq, const std::atomic<bool>& stopping) {
             SendText(fd, "RTSP/1.0 200 OK\r\nCSeq: " + cseq +
                              "\r\nContent-Type: application/sdp\r\nContent-Length: 99999999999\r\n\r\n");
             const std::string sdp(64 * 1024, 'v');
             Flood(fd, sdp, stopping);
         },
         7,
         "declares a body over 64 KiB",
         0},
        {"a bare CR and LF in the realm",
         {{"DESCRIBE", "401 Unauthorized\r\nWWW-Authenticate: ZX8 realm=\"a\rb\nc\", nonce=\"1\"\r\n\r\n"}},
         {},
         7,
         "the server's answer is no RTSP it can read",
         0},
        {"a realm of 1 MiB",
         {{"DESCRIBE", "401 Unauthorized\r\nWWW-Authenticate: ZX8 realm=\"" + std::string(1 << 20, 'R') +
                           "\", nonce=\"1\"\r\n\r\n"}},
         {},
         7,
         "the server's answer runs over 144 KiB",
         0},
        {"every answer refused", {{"DESCRIBE", challenge}}, {}, 3, "the server refused the answer", 2},
        {"an SDP that is garbage",
         {{"DESCRIBE", "200 OK\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(garbage.size()) +
                           "\r\n\r\n" + garbage}},
         {},
         12,
         "no media",
         0},
    };
    for (const Case& c : cases) {
        FakePeer peer(c.answers, c.describe);
        const auto started = std::chrono::steady_clock::now();
        Child player({"play", peer.Url(), "-u", "alice", "--password-stdin", "--seconds", "30", "--prefs",
                      (folder / "preferences").string()},
                     "alice's password\n");
        const int code = player.Wait();
        const auto took = std::chrono::steady_clock::now() - started;
        const std::string err = player.Err();
        EXPECT_EQ(code, c.exitCode) << c.what << ": " << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
        EXPECT_EQ(err.find_first_of(std::string("\x1B\r\x01\xFF", 4)), std::string::npos) << c.what << ": " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
        EXPECT_LT(took, seconds(10)) << c.what << ": the server's flood, not the time limit, must end it";
        if (c.describes > 0) {
            EXPECT_EQ(peer.Count("DESCRIBE"), c.describes) << c.what;
        }
    }
    // A player's own size is about 20 MiB; what a server sends adds nothing to it.
    EXPECT_LT(ChildrenPeakKiB(), 64 * 1024);
}

}  // namespace
}  // namespace hostprog
