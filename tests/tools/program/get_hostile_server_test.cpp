// zx8-host get against HTTP servers that mean it harm: a challenge refused
// whatever the answer stops after one answer, and an answer too large to read
// ends the run with the exit code of an answer the client cannot read, in a
// message that says so.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "canned_server.h"
#include "program_fixture.h"

namespace hostprog {
namespace {

class GetHostileServerTest : public ProgramTest {
protected:
    Outcome Get(int port, std::vector<std::string> more = {})
    {
        std::vector<std::string> arguments{"get",
                                           "http://127.0.0.1:" + std::to_string(port) + "/",
                                           "-u",
                                           "alice",
                                           "--password-stdin",
                                           "-m",
                                           "20",
                                           "--prefs",
                                           (folder / "preferences").string()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return RunHost(arguments, "pw\n");
    }
};

const std::string kChallenge =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: ZX8 realm=\"Test Realm\", nonce=\"93422351220\"\r\n"
    "Content-Length: 0\r\nConnection: close\r\n\r\n";

TEST_F(GetHostileServerTest, EveryAnswerRefusedStopsAfterOneAnswer)
{
    CannedServer server({kChallenge, kChallenge});
    const Outcome got = Get(server.port);
    server.Join();
    EXPECT_EQ(got.exitCode, 3) << got.err;
    EXPECT_NE(got.err.find("the server refused the answer"), std::string::npos) << got.err;
    ASSERT_EQ(server.requests.size(), 2u);
    EXPECT_NE(server.requests[1].find("\r\nAuthorization: ZX8 "), std::string::npos);
}

// An answer whose head is too long to read is the server's fault, told as such
// (exit 7), not as a server that cannot be reached (exit 6: curl's "Too large
// response headers" past its 300 KiB, and "Out of memory" for one line of 1 MiB).
TEST_F(GetHostileServerTest, AnAnswerTooLargeToReadIsExit7AndSaysSo)
{
    std::string lines;
    while (lines.size() < 4 * 1024 * 1024) lines += "X: y\r\n";
    const struct {
        const char* what;
        std::string answer;
    } cases[] = {
        {"a head of 4 MiB", "HTTP/1.1 200 OK\r\n" + lines + "Content-Length: 0\r\n\r\n"},
        {"a realm of 1 MiB", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: ZX8 realm=\"" + std::string(1 << 20, 'R') +
                                 "\", nonce=\"1\"\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        CannedServer server({c.answer});
        const Outcome got = Get(server.port);
        server.Join();
        EXPECT_EQ(got.exitCode, 7) << c.what << ": " << got.err;
        EXPECT_NE(got.err.find("KiB"), std::string::npos) << c.what << ": " << got.err;
        EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << c.what << ": " << got.err;
    }
}

// A page longer than --max-filesize stops there with exit 7, whether its length
// is told in advance, in chunks or by the end of the connection, and the file
// holds no more than the limit; a page within it is written whole.
TEST_F(GetHostileServerTest, APageOverMaxFilesizeStopsThereAsExit7)
{
    const std::string page(4 * 1024 * 1024, 'p');
    std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    while (chunked.size() < page.size()) chunked += "1000\r\n" + std::string(4096, 'c') + "\r\n";
    const struct {
        const char* what;
        std::string answer;
        int exitCode;
    } cases[] = {
        {"a length told", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page, 7},
        {"chunks", chunked, 7},
        {"a body to the end of the connection", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + page, 7},
        {"within the limit", "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + page.substr(0, 10000), 0},
    };
    for (const auto& c : cases) {
        CannedServer server({c.answer});
        const std::filesystem::path file = folder / "page";
        const Outcome got = Get(server.port, {"-o", file.string(), "--max-filesize", "10000"});
        server.Join();
        EXPECT_EQ(got.exitCode, c.exitCode) << c.what << ": " << got.err;
        if (c.exitCode == 0) {
            EXPECT_EQ(std::filesystem::file_size(file), 10000u) << c.what;
            continue;
        }
        EXPECT_NE(got.err.find("more than 10000 bytes (--max-filesize)"), std::string::npos)
            << c.what << ": " << got.err;
        if (std::filesystem::exists(file)) {
            EXPECT_LE(std::filesystem::file_size(file), 10000u) << c.what;
        }
        std::filesystem::remove(file);
    }
}

}  // namespace
}  // namespace hostprog
