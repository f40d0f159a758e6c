// zx8-host get as a curl user reaches for it, against the real server and
// against servers written here (a hostile one among them): curl's option names,
// the password asked for only when a server challenges and kept for the run,
// error pages and timeouts told as they are, and nothing a server sends acting
// on the terminal.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "canned_server.h"
#include "program_fixture.h"

namespace hostprog {
namespace {

// Runs the host's get command as a child program and checks its exit code, standard output,
// standard error and any file it writes. GetArgs and Url build the command line against a loopback
// port. Behind that port is a real server, a CannedServer playing back answers built by Answer and
// Challenge, a bare listening socket, or nothing at all. With canned servers the order of the
// answers is part of the test, since each request uses up the next one.
class ClientTest : public ProgramTest {
protected:
    static std::string Url(int port, const std::string& path = "/")
    {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    std::vector<std::string> GetArgs(int port, std::vector<std::string> extra, const std::string& path = "/") const
    {
        std::vector<std::string> args{"get", Url(port, path), "--prefs", (folder / "preferences").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // A file that cannot be opened reads as an empty string, so comparing with expected text fails
    // but comparing with "" would not tell a missing file from an empty one.
    static std::string Read(const std::filesystem::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// Content-Length is joined straight onto the headers, so each header line passed in must end in
// \r\n itself. The length is counted from the body, and Connection: close makes the client open a
// new connection for its next request.
std::string Answer(const std::string& statusLine, const std::string& headers, const std::string& body = "")
{
    return "HTTP/1.1 " + statusLine + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// The realm goes between the quotes as it is, which lets a test send raw control bytes in it.
std::string Challenge(const std::string& realm)
{
    return Answer("401 Unauthorized", "WWW-Authenticate: ZX8 realm=\"" + realm + "\", nonce=\"93422351220\"\r\n");
}

TEST_F(ClientTest, CurlsNamesFetchIntoAFileWithHeadersAndAnswerOnlyWhenChallenged)
{
    AddUser("alice", "wonderland");
    const std::filesystem::path root = folder / "site";
    std::filesystem::create_directories(root);
    // The temporary stream is closed at the end of this statement, so the page is fully written
    // before the server starts.
    std::ofstream(root / "index.html") << "<p>index</p>";
    std::vector<std::string> args = StoreArgs();
    args.insert(args.end(), {"--root", root.string()});
    Server server(args);

    // As a curl user types it: the page lands in the file, nothing on standard output.
    const Outcome fetched =
        RunHost(GetArgs(server.Port(), {"-u", "alice", "-o", (folder / "page.html").string(), "--password-stdin"}),
                "wonderland\n");
    EXPECT_EQ(fetched.exitCode, 0) << fetched.err;
    EXPECT_EQ(fetched.out, "");
    EXPECT_EQ(Read(folder / "page.html"), "<p>index</p>");

    const Outcome headed = RunHost(GetArgs(server.Port(), {"-i", "-u", "alice", "--password-stdin"}), "wonderland\n");
    EXPECT_EQ(headed.exitCode, 0) << headed.err;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // check.
    EXPECT_EQ(headed.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << headed.out;
    EXPECT_NE(headed.out.find("\r\nX-ZX8-Principal: alice\r\n"), std::string::npos) << headed.out;
    // 16 is the 4 bytes of \r\n\r\n plus the 12 of <p>index</p>: the body follows the blank line
    // directly and nothing comes after it.
    EXPECT_EQ(headed.out.substr(headed.out.size() - 16), "\r\n\r\n<p>index</p>") << headed.out;

    const Outcome wrong = RunHost(GetArgs(server.Port(), {"-u", "alice", "--password-stdin"}), "guess\n");
    EXPECT_EQ(wrong.exitCode, 3) << wrong.err;
    EXPECT_NE(wrong.err.find("wrong user name or password"), std::string::npos) << wrong.err;

    // No terminal and no --password-stdin: a page that wants no login is still fetched,
    // with the extra header line; one that challenges says what is missing.
    CannedServer open({Answer("200 OK", "", "open page"), Challenge("Test Realm")});
    const Outcome plain = RunHost(GetArgs(open.port, {"-H", "X-Probe: 1"}));
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.out, "open page");
    const Outcome challenged = RunHost(GetArgs(open.port, {"-u", "alice"}));
    open.Join();
    EXPECT_EQ(challenged.exitCode, 2) << challenged.err;
    EXPECT_NE(challenged.err.find("no terminal to ask for the password"), std::string::npos) << challenged.err;
    // An assertion rather than an expectation, because indexing the requests below needs them to
    // be there.
    ASSERT_EQ(open.requests.size(), 2u);
    EXPECT_NE(open.requests[0].find("\r\nX-Probe: 1\r\n"), std::string::npos) << open.requests[0];
}

TEST_F(ClientTest, ErrorPagesAreShownUnlessFailIsAskedForAndNothingIsLeftBehind)
{
    // One answer for each of the three runs below.
    CannedServer missing({Answer("404 Not Found", "", "no such page\n"), Answer("404 Not Found", "", "no such page\n"),
                          Answer("404 Not Found", "", "no such page\n")});
    const Outcome shown = RunHost(GetArgs(missing.port, {}));
    EXPECT_EQ(shown.exitCode, 7) << shown.err;
    EXPECT_EQ(shown.out, "no such page\n");
    EXPECT_NE(shown.err.find("the server answered 404"), std::string::npos) << shown.err;
    const Outcome failed = RunHost(GetArgs(missing.port, {"-f"}));
    EXPECT_EQ(failed.exitCode, 7) << failed.err;
    EXPECT_EQ(failed.out, "");
    // With -s even the message is gone, so the exit code alone tells of the failure.
    const Outcome silent = RunHost(GetArgs(missing.port, {"-f", "-s", "-o", (folder / "page.html").string()}));
    EXPECT_EQ(silent.exitCode, 7);
    EXPECT_EQ(silent.err, "");
    EXPECT_FALSE(std::filesystem::exists(folder / "page.html"));
}

TEST_F(ClientTest, OptionsThatCannotWorkAreRefusedBeforeAnyRequest)
{
    // The port is real but has no answers to give; the empty request list at the end shows that
    // the options were refused before anything was sent.
    CannedServer never({});
    struct Case {
        std::vector<std::string> extra;
        const char* message;
    } cases[] = {
        {{"-u", "alice:secret"}, "the password is never an argument"},
        {{"-o", (folder / "missing" / "page.html").string()}, "does not exist"},
        {{"-H", "Authorization: Basic YWxpY2U6eA=="}, "the plug-in's to make"},
        {{"-H", "no colon"}, "not a \"Name: value\" header line"},
    };
    for (const Case& c : cases) {
        const Outcome got = RunHost(GetArgs(never.port, c.extra));
        EXPECT_EQ(got.exitCode, 2) << c.message << ": " << got.err;
        EXPECT_NE(got.err.find(c.message), std::string::npos) << got.err;
    }
    never.Join();
    EXPECT_TRUE(never.requests.empty());
}

TEST_F(ClientTest, ATimeoutIsToldAsOneWithItsOwnExitCode)
{
    // Connections are taken by the kernel and never answered.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port makes bind pick a free one, which getsockname then writes back into this
    // structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), size), 0);
    // The kernel completes the handshake for queued connections without an accept, so the client
    // connects and then waits for an answer until its half second is over.
    ASSERT_EQ(::listen(silent, 4), 0);
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size);
    const Outcome got = RunHost(GetArgs(ntohs(address.sin_port), {"-m", "0.5"}));
    ::close(silent);
    EXPECT_EQ(got.exitCode, 14) << got.err;
    EXPECT_NE(got.err.find("timed out"), std::string::npos) << got.err;

    // Nobody listens on port 1: refused at once.
    const Outcome refused = RunHost(GetArgs(1, {"-s"}));
    EXPECT_EQ(refused.exitCode, 6);
    EXPECT_EQ(refused.err, "");
    // -S brings back the error message that -s alone hides in the run before.
    const Outcome shown = RunHost(GetArgs(1, {"-sS"}));
    EXPECT_EQ(shown.exitCode, 6);
    EXPECT_NE(shown.err.find("Failed to connect"), std::string::npos) << shown.err;
}

TEST_F(ClientTest, APasswordFromStandardInputIsKeptForALaterChallengeOfTheSameRealm)
{
    // The path taken: / is challenged, its retry is redirected to /b, /b is challenged in turn,
    // and its retry gets the page. That makes four requests, with the credentials in the second
    // and fourth.
    CannedServer hops({Challenge("Test Realm"), Answer("302 Found", "Location: /b\r\n"), Challenge("Test Realm"),
                       Answer("200 OK", "", "here")});
    // Standard input holds the password once, so the second challenge can be answered only from
    // what was kept after the first.
    const Outcome got = RunHost(GetArgs(hops.port, {"-L", "-u", "alice", "--password-stdin"}), "pw\n");
    hops.Join();
    EXPECT_EQ(got.exitCode, 0) << got.err;
    EXPECT_EQ(got.out, "here");
    ASSERT_EQ(hops.requests.size(), 4u);
    EXPECT_NE(hops.requests[1].find("\r\nAuthorization: ZX8 "), std::string::npos) << hops.requests[1];
    EXPECT_NE(hops.requests[3].find("\r\nAuthorization: ZX8 "), std::string::npos) << hops.requests[3];
    EXPECT_EQ(hops.requests[3].rfind("GET /b ", 0), 0u) << hops.requests[3];
}

// What the terminal would act on: ESC, BEL and the one-byte CSI of C1.
bool HoldsTerminalControls(const std::string& text)
{
    // This looks at bytes, not characters: UTF-8 text with 0x9B inside a character, such as C4 9B,
    // would count too.
    return text.find_first_of(std::string("\x1B\x07\x9B", 3)) != std::string::npos;
}

TEST_F(ClientTest, AHostileServersTextReachesNoTerminalUnescaped)
{
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // \x9B31 would be read as one number.
    const std::string hostile =
        "\x1B]0;x\x07\x1B[2J\x9B"
        "31m";
    // Each control byte is expected as four visible characters, a backslash, x and two hex digits,
    // while the printable text between them stays unchanged.
    const std::string escaped = "\\x1B]0;x\\x07\\x1B[2J\\x9B31m";
    struct Case {
        const char* what;
        std::vector<std::string> answers;
        std::vector<std::string> extra;
        int exitCode;
    } cases[] = {
        {"the realm, told as not the one asked for", {Challenge(hostile)}, {"--realm", "Test Realm", "-v"}, 8},
        // A realm with control characters cannot be answered: refused before any prompt.
        {"the realm, shown by -v and not answered", {Challenge(hostile)}, {"-v"}, 13},
        {"a scheme name", {Answer("401 Unauthorized", "WWW-Authenticate: " + hostile + " realm=\"x\"\r\n")}, {}, 7},
        {"a redirect's target", {Answer("302 Found", "Location: /" + hostile + "\r\n")}, {}, 7},
    };
    // Each case gets a server of its own, so no answer left over from one can reach the next.
    for (const Case& c : cases) {
        CannedServer server(c.answers);
        std::vector<std::string> extra{"-u", "alice", "--password-stdin"};
        extra.insert(extra.end(), c.extra.begin(), c.extra.end());
        const Outcome got = RunHost(GetArgs(server.port, extra), "pw\n");
        EXPECT_EQ(got.exitCode, c.exitCode) << c.what << ": " << got.err;
        EXPECT_FALSE(HoldsTerminalControls(got.err)) << c.what << ": " << got.err;
        // Finding no control bytes would also hold if the text were simply dropped; the escaped
        // form shows that it was reported.
        EXPECT_NE(got.err.find(escaped), std::string::npos) << c.what << ": " << got.err;
    }
}

}  // namespace
}  // namespace hostprog
