// zx8-host play in the client's one voice: a refused connection told in the
// system's words, a snapshot with nowhere to go refused before anything is
// played, one frame counted as one, and nothing a hostile server sends acting on
// the terminal.

#include <gtest/gtest.h>

#include "canned_server.h"
#include "pty_child.h"
#include "rtsp_fixture.h"

namespace hostprog {
namespace {

class RtspClientTest : public ProgramTest {
protected:
    std::vector<std::string> PlayArgs(const std::string& url, std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> args{
            "play", url, "-u", "alice", "--password-stdin", "--prefs", (folder / "preferences").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
};

TEST_F(RtspClientTest, MessagesSayWhatHappenedInPlainWords)
{
    const Outcome refused = RunHost(PlayArgs("rtsp://127.0.0.1:1/test"), "pw\n");
    EXPECT_EQ(refused.exitCode, 6) << refused.err;
    EXPECT_NE(refused.err.find("cannot reach 127.0.0.1:1: Connection refused"), std::string::npos) << refused.err;

    CannedServer never({});
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(never.port) + "/test";
    const Outcome nowhere = RunHost(PlayArgs(url, {"--snapshot", (folder / "missing" / "x.png").string()}), "pw\n");
    never.Join();
    EXPECT_EQ(nowhere.exitCode, 2) << nowhere.err;
    EXPECT_NE(nowhere.err.find("does not exist"), std::string::npos) << nowhere.err;
    EXPECT_TRUE(never.requests.empty());

    AddUser("alice", "pw");
    RtspServer server(StoreArgs());
    const Outcome one = RunHost(PlayArgs(server.Url("/test"), {"--frames", "1"}), "pw\n");
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(one.out.rfind("1 frame of 320x240, the first ", 0), 0u) << one.out;
    EXPECT_EQ(one.out.find("frames/s"), std::string::npos) << one.out;
}

TEST_F(RtspClientTest, AHostileServersRealmReachesNoTerminalUnescaped)
{
    const std::string hostile =
        "\x1B]0;x\x07\x1B[2J\x9B"
        "31m";
    const std::string challenge = "RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: ZX8 realm=\"" + hostile +
                                  "\", nonce=\"93422351220\"\r\n\r\n";
    CannedServer server({challenge});
    const Outcome got = RunHost(
        PlayArgs("rtsp://127.0.0.1:" + std::to_string(server.port) + "/test", {"-v", "--realm", "Test Realm"}), "pw\n");
    EXPECT_EQ(got.exitCode, 8) << got.err;
    EXPECT_EQ(got.err.find_first_of(std::string("\x1B\x07\x9B", 3)), std::string::npos) << got.err;
    // Once where -v shows the challenge, once in the message.
    const std::string escaped = "\\x1B]0;x\\x07\\x1B[2J\\x9B31m";
    const size_t first = got.err.find(escaped);
    ASSERT_NE(first, std::string::npos) << got.err;
    EXPECT_NE(got.err.find(escaped, first + 1), std::string::npos) << got.err;
}

// At a terminal, the prompt names the server's realm; whatever the realm holds
// that a terminal could act on (C1 controls, a bidirectional override, as bytes
// or as UTF-8) reaches it escaped, the password is asked for once and a second
// refusal ends the run.
TEST_F(RtspClientTest, AtATerminalTheRealmInThePromptCannotActOnIt)
{
    const std::string realm =
        "Media \xC2\x9B"
        "31m \xE2\x80\xAE RTL \x9B"
        "2J";
    FakePeer server({{"DESCRIBE", "401 Unauthorized\r\nWWW-Authenticate: ZX8 realm=\"" + realm +
                                      "\", nonce=\"93422351220\"\r\n\r\n"}});
    PtyChild player({"play", server.Url(), "-u", "alice", "--prefs", (folder / "preferences").string()});
    std::string shown = player.ReadUntil("Password: ");
    ASSERT_NE(shown.find("Password: "), std::string::npos) << shown;
    EXPECT_NE(shown.find("Media \\xC2\\x9B31m \\xE2\\x80\\xAE RTL \\x9B2J"), std::string::npos) << shown;
    ASSERT_TRUE(player.Type("pw\n"));
    shown += player.ReadUntil("refused");
    EXPECT_EQ(player.Wait(), 3) << shown;
    EXPECT_EQ(shown.find_first_of(std::string("\x1B\x07\x9B\xC2\xE2", 5)), std::string::npos) << shown;
    EXPECT_EQ(server.Count("DESCRIBE"), 2);
}

}  // namespace
}  // namespace hostprog
