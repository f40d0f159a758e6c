// zx8-host serve under the load and the attacks an exposed server meets:
// slow and idle clients, header floods, large files, pipelined requests, and a
// stop signal while clients hang on.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "answers.h"
#include "program_fixture.h"

namespace hostprog {
namespace {

using Clock = std::chrono::steady_clock;

class EngineTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        AddUser("alice", "alice's password");
        // Thousands of connections need as many descriptors.
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    // An answered request for the path, as raw request text.
    std::string AnsweredRequest(int port, const std::string& path, const std::string& extra = "")
    {
        const std::string challenge = HeaderOf(RawGet(port, "/"), "WWW-Authenticate");
        return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
               AnswerChallenge(challenge, "alice", "alice's password") + "\r\n" + extra + "\r\n";
    }
};

struct Sockets {
    std::vector<int> fds;
    ~Sockets()
    {
        for (int fd : fds) ::close(fd);
    }
};

// A connection the server has taken: answered once, and kept open. The
// server's workers accept side by side, each on a socket of its own, so only an
// answer tells that a connection is counted before the next one comes.
int HeldConnection(const char* from, int port)
{
    const int fd = ConnectFrom(from, port);
    if (fd < 0) return -1;
    const std::string ask = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    char answer[12] = {};
    if (::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ask.size()) ||
        ::recv(fd, answer, sizeof answer, MSG_WAITALL) != static_cast<ssize_t>(sizeof answer) ||
        std::string(answer, sizeof answer) != "HTTP/1.1 401") {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the server closes the connection at once rather than keeping it
// until the idle timeout.
bool ClosedAtOnce(int fd)
{
    timeval patience{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    char c;
    const ssize_t got = ::recv(fd, &c, 1, 0);
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

TEST_F(EngineTest, SlowAndIdleClientsDoNotHoldUpALogin)
{
    Server server(StoreArgs());
    Sockets idle, slow;
    // From ten other loopback addresses: each stays within its share of the connections.
    for (int i = 0; i < 1000; ++i) {
        const std::string idleSource = "127.0.0." + std::to_string(2 + i % 5);
        const std::string slowSource = "127.0.0." + std::to_string(7 + i % 5);
        const int a = ConnectFrom(idleSource.c_str(), server.Port());
        const int b = ConnectFrom(slowSource.c_str(), server.Port());
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        idle.fds.push_back(a);
        slow.fds.push_back(b);
        (void)!::send(b, "GET / HTTP/1.1\r\nHost: x\r\n", 25, MSG_NOSIGNAL);
    }
    std::atomic<bool> done{false};
    std::thread dribble([&] {
        for (int round = 0; round < 20 && !done; ++round) {
            for (int fd : slow.fds) (void)!::send(fd, "X", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    });
    const Clock::time_point start = Clock::now();
    const Outcome got = Get(server.Port(), "/", "alice", "alice's password");
    const auto took = Clock::now() - start;
    done = true;
    dribble.join();
    EXPECT_EQ(got.exitCode, 0) << got.err << server.Log();
    EXPECT_LT(took, std::chrono::seconds(1));

    // And the stop signal does not wait for them.
    const Clock::time_point stopping = Clock::now();
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(1));
}

// A worker held up (here by a store that another process keeps locked) holds up
// the request it serves and no other: new connections go to the workers that are
// free, not to one picked for each connection whether it is busy or not.
TEST_F(EngineTest, AWorkerHeldUpHoldsUpNoNewConnection)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
    // In rollback-journal mode when the server starts, where a writer locks lookups out.
    ASSERT_EQ(
        sqlite3_exec(db, "PRAGMA journal_mode = DELETE; BEGIN; SELECT count(*) FROM users;", nullptr, nullptr, nullptr),
        SQLITE_OK);
    std::vector<std::string> args = StoreArgs();
    args.insert(args.end(), {"--threads", "2", "--store-timeout", "3000"});
    Server server(args);
    const std::string ask = AnsweredRequest(server.Port(), "/");
    ASSERT_EQ(sqlite3_exec(db, "COMMIT; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread held([&] {
        const int fd = ConnectFrom("127.0.0.2", server.Port());
        (void)!::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
        char answer[12];
        (void)!::recv(fd, answer, sizeof answer, MSG_WAITALL);  // 503 once the store's timeout is over
        ::close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its worker waits for the store now
    for (int i = 0; i < 20; ++i) {
        const Clock::time_point start = Clock::now();
        const int fd = HeldConnection("127.0.0.3", server.Port());
        const auto took = Clock::now() - start;
        EXPECT_GE(fd, 0) << i;
        EXPECT_LT(took, std::chrono::seconds(1)) << "connection " << i << " waited for the held worker";
        if (fd >= 0) ::close(fd);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    held.join();
}

TEST_F(EngineTest, TooManyConnectionsFromOneAddressAreTurnedAwayOthersAreNot)
{
    std::vector<std::string> args = StoreArgs();
    args.insert(args.end(), {"--max-per-address", "4", "--max-connections", "12"});
    Server server(args);
    Sockets held;
    for (int i = 0; i < 4; ++i) {
        held.fds.push_back(HeldConnection("127.0.0.2", server.Port()));
        ASSERT_GE(held.fds.back(), 0);
    }
    // Each one turned away at once, not kept until the idle timeout, and leaves the
    // count of all connections as it was.
    for (int i = 0; i < 20; ++i) {
        const int extra = ConnectFrom("127.0.0.2", server.Port());
        ASSERT_GE(extra, 0);
        EXPECT_TRUE(ClosedAtOnce(extra)) << "connection " << i << " over the limit was kept";
        ::close(extra);
    }
    EXPECT_EQ(Get(server.Port(), "/", "alice", "alice's password").exitCode, 0) << server.Log();
}

TEST_F(EngineTest, TheLimitOnAllConnectionsHoldsOverEveryWorkerAndFreesWithAConnection)
{
    // Each worker accepts on a socket of its own: the limit is kept over all of them.
    std::vector<std::string> args = StoreArgs();
    args.insert(args.end(), {"--max-connections", "12", "--threads", "4"});
    Server server(args);
    Sockets held;
    for (int i = 0; i < 12; ++i) {
        const std::string source = "127.0.0." + std::to_string(2 + i);
        held.fds.push_back(HeldConnection(source.c_str(), server.Port()));
        ASSERT_GE(held.fds.back(), 0) << "connection " << i << " under the limit" << server.Log();
    }
    for (int i = 0; i < 8; ++i) {
        const int extra = ConnectFrom("127.0.0.30", server.Port());
        ASSERT_GE(extra, 0);
        EXPECT_TRUE(ClosedAtOnce(extra)) << "connection " << i << " over the limit was kept";
        ::close(extra);
    }
    // One ends: its place is free again.
    ::close(held.fds.back());
    held.fds.pop_back();
    bool served = false;
    for (int attempt = 0; attempt < 20 && !served; ++attempt) {
        const int fd = HeldConnection("127.0.0.31", server.Port());
        served = fd >= 0;
        if (served)
            held.fds.push_back(fd);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(served) << server.Log();
}

TEST_F(EngineTest, AMillionHeaderLinesAreRefusedWithinTheConnectionsMemory)
{
    Server server(StoreArgs());
    const long before = ResidentKiB(server.Pid());
    std::vector<std::thread> floods;
    std::atomic<int> refused{0};
    for (int f = 0; f < 8; ++f) {
        floods.emplace_back([&] {
            const int fd = ConnectFrom("127.0.0.1", server.Port());
            if (fd < 0) return;
            const std::string start = "GET / HTTP/1.1\r\nHost: x\r\n";
            std::string lines;
            for (int i = 0; i < 1000; ++i) lines += "X-Flood-" + std::to_string(i) + ": yes\r\n";
            bool cut = ::send(fd, start.data(), start.size(), MSG_NOSIGNAL) < 0;
            for (int block = 0; block < 1000 && !cut; ++block)
                cut = ::send(fd, lines.data(), lines.size(), MSG_NOSIGNAL) < 0;
            timeval patience{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
            char answer[64] = {};
            const ssize_t n = ::recv(fd, answer, sizeof answer - 1, 0);
            // Either told (request too large) or cut off; never served nor left waiting.
            const std::string status(answer, n > 12 ? 12 : 0);
            if (status == "HTTP/1.1 431" || (cut && (n == 0 || errno == ECONNRESET))) ++refused;
            ::close(fd);
        });
    }
    for (std::thread& t : floods) t.join();
    EXPECT_EQ(refused, 8);
    EXPECT_LT(ResidentKiB(server.Pid()) - before, 4 * 1024);
    EXPECT_EQ(Get(server.Port(), "/", "alice", "alice's password").exitCode, 0);
}

TEST_F(EngineTest, AGibibyteFileIsSentWithoutReadingItIntoMemory)
{
    const std::filesystem::path root = folder / "site";
    std::filesystem::create_directories(root);
    const uint64_t size = uint64_t{1} << 30;
    {
        std::ofstream(root / "big.bin");
    }
    std::filesystem::resize_file(root / "big.bin", size);  // sparse: no disk needed
    std::vector<std::string> args = StoreArgs();
    args.insert(args.end(), {"--root", root.string()});
    Server server(args);
    const long before = ResidentKiB(server.Pid());

    const int fd = ConnectFrom("127.0.0.1", server.Port());
    ASSERT_GE(fd, 0);
    const std::string request = AnsweredRequest(server.Port(), "/big.bin", "Connection: close\r\n");
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string head;
    uint64_t received = 0;
    long peak = 0;
    std::vector<char> buffer(1 << 20);
    ssize_t n;
    while ((n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0) {
        if (head.find("\r\n\r\n") == std::string::npos) {
            head.append(buffer.data(), static_cast<size_t>(n));
            const size_t end = head.find("\r\n\r\n");
            if (end != std::string::npos) received = head.size() - end - 4;
        } else {
            received += static_cast<uint64_t>(n);
        }
        if ((received & ((uint64_t{1} << 27) - 1)) < static_cast<uint64_t>(n))
            peak = std::max(peak, ResidentKiB(server.Pid()));
    }
    ::close(fd);
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head.substr(0, 200);
    EXPECT_EQ(received, size);
    EXPECT_LT(peak - before, 8 * 1024) << "resident KiB before " << before << ", at most " << peak;
}

TEST_F(EngineTest, PipelinedRequestsAreAllAnsweredInOrder)
{
    std::filesystem::create_directories(folder / "site");
    std::ofstream(folder / "site" / "a.txt") << "first";
    std::ofstream(folder / "site" / "b.txt") << "second";
    std::vector<std::string> args = StoreArgs();
    args.insert(args.end(), {"--root", (folder / "site").string()});
    Server server(args);
    const std::string pipeline =
        AnsweredRequest(server.Port(), "/a.txt") + "GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" +
        AnsweredRequest(server.Port(), "/missing") + AnsweredRequest(server.Port(), "/b.txt", "Connection: close\r\n");
    const RawResponse all = SendRaw(server.Port(), pipeline);
    std::string text = all.head + "\r\n\r\n" + all.body;
    std::vector<int> statuses;
    for (size_t at = 0; (at = text.find("HTTP/1.1 ", at)) != std::string::npos; at += 9)
        statuses.push_back(std::atoi(text.c_str() + at + 9));
    EXPECT_EQ(statuses, (std::vector<int>{200, 401, 404, 200})) << text;
    EXPECT_LT(text.find("first"), text.find("second"));
}

}  // namespace
}  // namespace hostprog
