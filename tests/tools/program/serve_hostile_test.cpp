// zx8-host serve against hostile clients on raw sockets: requests whose length
// is told two ways (smuggling), requests that never finish arriving, a few
// addresses that would take every connection, an Authorization value with a
// NUL and more behind it, and an accept() that fails for a while.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "answers.h"
#include "program_fixture.h"

namespace hostprog {
namespace {

using Clock = std::chrono::steady_clock;

// Runs a real server for each test and talks to it over raw sockets, judging it by the bytes that
// come back, by whether and when it closes the connection, and by its log. Exchange sends one
// prepared byte string and reads until the close, while the drip, flood and accept tests hold
// their descriptors themselves because timing or sheer number matters there. Each test starts its
// own Server with its own options, so limits and log text do not carry over from one test to the
// next.
struct Sockets {
    std::vector<int> fds;
    ~Sockets()
    {
        for (int fd : fds) ::close(fd);
    }
};

// What came back on a connection until the server closed it (closed true) or
// the patience ran out.
struct Heard {
    std::string text;
    bool closed = false;
};

// A failed connect returns an empty text with closed false, so the callers' checks fail instead of
// passing on nothing. The patience applies to each recv, not to the whole exchange: every piece
// that arrives starts it anew.
Heard Exchange(int port, const std::string& request, int patienceMs = 2000)
{
    Heard heard;
    const int fd = ConnectFrom("127.0.0.1", port);
    if (fd < 0) return heard;
    // Whole seconds and the rest in microseconds: 2000 ms gives {2, 0}, 1500 ms would give {1,
    // 500000}.
    timeval patience{patienceMs / 1000, (patienceMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) heard.text.append(buffer, static_cast<size_t>(n));
    // Only an orderly close makes recv return 0; running out of patience and a connection reset
    // both return -1 and leave closed false.
    heard.closed = n == 0;
    ::close(fd);
    return heard;
}

// Counts without overlap, since each search starts behind the last match: "aa" is found twice in
// "aaaa". The text looked for must not be empty, or the position would never advance.
size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++count;
    return count;
}

class HostileTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        AddUser("alice", "alice's password");
        // The flood test holds up to 10 * 60 = 600 sockets in this process, which a low soft
        // descriptor limit would not allow, so the soft limit is raised to the hard one.
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::vector<std::string> With(std::vector<std::string> extra)
    {
        std::vector<std::string> args = StoreArgs();
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // Fetches a new challenge with a request that carries no credentials and answers it for alice.
    // The result is the header's value alone; the caller adds the name "Authorization:".
    std::string Answer(int port)
    {
        return AnswerChallenge(HeaderOf(RawGet(port, "/"), "WWW-Authenticate"), "alice", "alice's password");
    }
};

TEST_F(HostileTest, ARequestWhoseLengthIsToldTwoWaysGetsOneRefusalAndAClosedConnection)
{
    Server server(StoreArgs());
    // A complete request put behind each doubtful one. A server that misjudged where the first
    // request ends would answer this one too, with a second status line, and its path could turn
    // up in the log.
    const std::string hidden = "GET /SMUGGLED HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    // In the first case a length of 4 would end the body at "0\r\n\r", while the chunked reading
    // takes all 5 bytes. In the second, 40 is the 5 bytes of the empty chunked body plus the 35 of
    // the hidden request, so one reading swallows that request and the other runs it. The last
    // case is framed clearly, chunked being last, but names a coding before it, hence 501 and not
    // 400.
    const Case cases[] = {
        {"length and chunked",
         "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"chunked and length, on a GET",
         "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 40\r\n\r\n0\r\n\r\n", 400},
        {"two lengths", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nContent-Length: 0\r\n\r\nabcd", 400},
        {"a coding without chunked", "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
        {"chunked not last", "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n", 400},
        {"chunked twice, in two headers",
         "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"chunked in HTTP/1.0", "GET / HTTP/1.0\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"an unknown coding before chunked",
         "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
    };
    for (const Case& c : cases) {
        const Heard heard = Exchange(server.Port(), c.request + hidden);
        // rfind with position 0 can match only at the very start, so this asks whether the text
        // begins with that status line.
        EXPECT_EQ(heard.text.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << c.what << ": " << heard.text;
        EXPECT_EQ(Count(heard.text, "HTTP/1.1 "), 1u) << c.what << ": " << heard.text;
        EXPECT_NE(heard.text.find("Connection: close"), std::string::npos) << c.what;
        // Once the end of the request is in doubt, no later byte on the connection can be assigned
        // to a request, so a refusal that kept it open would not be enough.
        EXPECT_TRUE(heard.closed) << c.what;
    }
    // A length that is no number is refused by libmicrohttpd itself, before the
    // server sees the request (0.9.75 writes its head twice): refused and closed all the same.
    const Heard unreadable =
        Exchange(server.Port(), "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 4x\r\n\r\n" + hidden);
    EXPECT_EQ(unreadable.text.rfind("HTTP/1.1 400", 0), 0u) << unreadable.text;
    EXPECT_TRUE(unreadable.closed);
    // Told one way, the length frames the body and the request behind it is the next one.
    const Heard sound = Exchange(server.Port(),
                                 "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab"
                                 "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n"
                                 "GET /last HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // One 401 for each of three requests without credentials: two equal lengths agree on the body
    // "ab", the chunked body is the single byte "z", and the last request asks for a close so that
    // Exchange need not wait out its patience.
    EXPECT_EQ(Count(sound.text, "HTTP/1.1 401"), 3u) << sound.text;
    const std::string log = server.Log();
    EXPECT_EQ(log.find("SMUGGLED"), std::string::npos) << log;
    EXPECT_NE(log.find("127.0.0.1 POST / 400 framing: both Content-Length and Transfer-Encoding"), std::string::npos)
        << log;
}

TEST_F(HostileTest, ARequestMustArriveWholeWithinItsDeadlineHoweverSlowlyItDrips)
{
    // The idle timeout lies far beyond the test's time bounds, so a close after about 2 s can only
    // come from the request deadline.
    Server server(With({"--request-timeout", "2", "--idle-timeout", "60"}));
    const int drip = ConnectFrom("127.0.0.1", server.Port());
    ASSERT_GE(drip, 0);
    // A byte every 300 ms keeps the idle timeout from ever running out.
    const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(100, 'z');
    const Clock::time_point start = Clock::now();
    bool cut = false;
    // The head has 141 bytes, about 42 s at this pace, and lacks the blank line that would end it,
    // so the request is never whole.
    for (char c : head) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the test process.
        if (::send(drip, &c, 1, MSG_NOSIGNAL) != 1) {
            cut = true;
            break;
        }
        char answer;
        // A look without waiting: 0 means the server has closed, while -1 means in the ordinary
        // case that nothing has come yet and the drip goes on.
        if (::recv(drip, &answer, 1, MSG_DONTWAIT) == 0) {
            cut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const auto took = Clock::now() - start;
    ::close(drip);
    EXPECT_TRUE(cut);
    // The lower bound leaves 100 ms because the connection was made before start was taken. The
    // upper one allows for the 300 ms steps at which a close is noticed.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::milliseconds(4000));

    // A kept connection gets the same time for its next request after an answer.
    const int kept = ConnectFrom("127.0.0.1", server.Port());
    ASSERT_GE(kept, 0);
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(kept, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // Longer than the 2 s deadline, so a server that keeps the connection open shows up as n == -1
    // and not as a close.
    timeval patience{6, 0};
    ::setsockopt(kept, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::string heard;
    char buffer[4096];
    ssize_t n;
    // Taken right after sending, so the 4 s bound below covers both the answer and the 2 s wait
    // for a next request that never comes.
    const Clock::time_point answered = Clock::now();
    while ((n = ::recv(kept, buffer, sizeof buffer, 0)) > 0) heard.append(buffer, static_cast<size_t>(n));
    ::close(kept);
    EXPECT_EQ(n, 0) << "not closed";
    EXPECT_EQ(heard.rfind("HTTP/1.1 401", 0), 0u) << heard;
    EXPECT_LT(Clock::now() - answered, std::chrono::milliseconds(4000));

    EXPECT_EQ(Get(server.Port(), "/", "alice", "alice's password").exitCode, 0) << server.Log();
    EXPECT_NE(server.Log().find("no whole request within 2 s"), std::string::npos) << server.Log();
}

TEST_F(HostileTest, TenAddressesUnderThePerAddressLimitCannotTakeEveryConnection)
{
    // Each address stays within its own limit of 60, yet ten of them together ask for 600
    // connections, three times the total of 200.
    Server server(With({"--max-connections", "200", "--max-per-address", "60"}));
    Sockets flood;
    for (int a = 2; a <= 11; ++a) {
        const std::string source = "127.0.0." + std::to_string(a);
        for (int i = 0; i < 60; ++i) {
            const int fd = ConnectFrom(source.c_str(), server.Port());
            if (fd >= 0) flood.fds.push_back(fd);
        }
    }
    // A connect can succeed in the kernel before the server has accepted it, so the server gets
    // time to turn connections away before they are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    size_t held = 0;
    for (int fd : flood.fds) {
        char c;
        // EAGAIN means open with nothing to read, so the server still holds it; an end of stream,
        // a reset or any answer byte is not counted.
        if (::recv(fd, &c, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN) ++held;
    }
    EXPECT_GT(held, 50u);
    // With fewer than 180 held, more than 20 of the 200 places stay out of the flood's reach; the
    // bound above shows that the flood was not simply refused outright.
    EXPECT_LT(held, 180u);
    const Outcome got = Get(server.Port(), "/", "alice", "alice's password");
    EXPECT_EQ(got.exitCode, 0) << got.err << server.Log();
    EXPECT_NE(server.Log().find("over their share of the free connections"), std::string::npos) << server.Log();
    // Nothing waits on the engine: it stops at once with the flood still connected.
    const Clock::time_point stopping = Clock::now();
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(2));
}

TEST_F(HostileTest, AnAuthorizationValueWithANulAndMoreBehindItIsRefused)
{
    Server server(StoreArgs());
    const std::string answer = Answer(server.Port());
    // The NUL is built as a string of its own because a literal would be cut off at it. Read as a
    // C string, the value would end just before the NUL and look like a correct answer.
    const RawResponse cut = RawGet(server.Port(), "/", "Authorization: " + answer + std::string(1, '\0') + "x\r\n");
    EXPECT_EQ(cut.status, 401) << cut.head;
    EXPECT_NE(server.Log().find("a NUL in the Authorization header"), std::string::npos) << server.Log();
    // The same answer, whole and unused, is served; trailing blanks are no part of a value.
    const RawResponse whole = RawGet(server.Port(), "/", "Authorization:  " + answer + " \t\r\n");
    // This comes after the refused attempt on purpose: 200 also shows that the refusal did not use
    // the answer up.
    EXPECT_EQ(whole.status, 200) << whole.head << server.Log();
}

TEST_F(HostileTest, AcceptingGoesOnAfterAFailureOtherThanRunningOutOfDescriptors)
{
    // The accept() of the child fails three times with EPERM, as a firewall's may.
    ::setenv("LD_PRELOAD", ZX8_ACCEPT_FAULTS_MODULE, 1);
    ::setenv("ZX8_ACCEPT_FAILURES", "3", 1);
    // The variables are set only while the child starts and inherits them, so that programs
    // started later by this test do not load the module.
    Server server(StoreArgs());
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("ZX8_ACCEPT_FAILURES");
    const Outcome got = Get(server.Port(), "/", "alice", "alice's password");
    // Looked at only after the request, when there has been a connection to accept.
    if (server.Log().find("accept_faults:") == std::string::npos)
        GTEST_SKIP() << "the preloaded accept4 was not called (a sanitizer's interceptor comes first)";
    EXPECT_EQ(got.exitCode, 0) << got.err << server.Log();
    EXPECT_NE(server.Log().find("cannot accept a connection: Operation not permitted; trying on"), std::string::npos)
        << server.Log();
}

TEST_F(HostileTest, AnAcceptThatKeepsFailingIsToldOnceAndTriedAgainAfterPauses)
{
    ::setenv("LD_PRELOAD", ZX8_ACCEPT_FAULTS_MODULE, 1);
    ::setenv("ZX8_ACCEPT_FAILURES", "1000000000", 1);
    std::vector<std::string> args = StoreArgs();
    // With one worker the count of tries below is not multiplied by the number of threads.
    args.insert(args.end(), {"--threads", "1"});
    Server server(args);
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("ZX8_ACCEPT_FAILURES");
    Sockets waiting;
    // The kernel completes this connect although accept keeps failing, so a connection stays
    // waiting and gives the server a reason to try again.
    waiting.fds.push_back(ConnectFrom("127.0.0.2", server.Port()));
    ASSERT_GE(waiting.fds.back(), 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string log = server.Log();
    if (log.find("accept_faults:") == std::string::npos)
        GTEST_SKIP() << "the preloaded accept4 was not called (a sanitizer's interceptor comes first)";
    size_t tries = 0;
    for (size_t at = log.find("accept_faults:"); at != std::string::npos; at = log.find("accept_faults:", at + 1))
        ++tries;
    // A pause between tries: a few hundred a second at most, not a worker spinning.
    EXPECT_LT(tries, 400u) << "accept4 tried " << tries << " times in a second";
    const std::string note = "cannot accept a connection: Operation not permitted; trying on";
    const size_t first = log.find(note);
    EXPECT_NE(first, std::string::npos) << log.substr(0, 2000);
    // If the note is missing, first + 1 wraps round to 0 and this search finds nothing either, so
    // only the check above fails.
    EXPECT_EQ(log.find(note, first + 1), std::string::npos) << "told more than once";
    const Clock::time_point stopping = Clock::now();
    // The stop has to get through while accept is still failing; a pause between tries must not
    // hold it up.
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(1));
}

}  // namespace
}  // namespace hostprog
