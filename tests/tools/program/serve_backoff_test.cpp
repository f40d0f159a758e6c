// How zx8-host serve slows password guessing against a real client on real
// sockets: addresses of one host rotated (any local process may bind any of
// 127/8), one user guessed at from many forwarded addresses, one shared
// forwarder, and the client behind a trusted proxy taken from its header only.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "answers.h"
#include "program_fixture.h"

namespace hostprog {
namespace {

class BackoffTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        AddUser("alice", "alice's password");
        AddUser("bob", "bob's password");
    }
    // The status of one GET from the local address from, with the extra header
    // lines, that answers a fresh challenge as user with password.
    static int Login(int port, const std::string& from, const std::string& user, const std::string& password,
                     const std::string& extra = "")
    {
        const std::string challenge = HeaderOf(RawGet(port, "/"), "WWW-Authenticate");
        const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra +
                                    "Authorization: " + AnswerChallenge(challenge, user, password) + "\r\n\r\n";
        const int fd = ConnectFrom(from.c_str(), port);
        if (fd < 0) return -1;
        std::string answer;
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            ssize_t n;
            while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
        }
        ::close(fd);
        return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
    }
    static std::string Loopback(int i) { return "127.0.0." + std::to_string(2 + i); }
    static std::string Forwarded(const std::string& address) { return "X-Forwarded-For: " + address + "\r\n"; }
};

TEST_F(BackoffTest, RotatingLoopbackAddressesDoesNotEscapeIt)
{
    Server server(StoreArgs());
    // One guess from each of 40 addresses: all of 127/8 is one host.
    int slowed = 0;
    for (int i = 0; i < 40; ++i) {
        const int status = Login(server.Port(), Loopback(i), "alice", "guess " + std::to_string(i));
        EXPECT_EQ(status, i < 5 ? 401 : 429) << i << "\n" << server.Log();
        slowed += status == 429;
    }
    EXPECT_EQ(slowed, 35);
    EXPECT_NE(server.Log().find("too many failed logins for this user from this address"), std::string::npos)
        << server.Log();
    // Someone else's login from the same host is not held back by alice's guesses.
    EXPECT_EQ(Login(server.Port(), Loopback(7), "bob", "bob's password"), 200) << server.Log();
}

TEST_F(BackoffTest, OneSharedForwarderDoesNotLockOutEveryUser)
{
    // Every connection comes from the forwarder's one address, and it is no trusted proxy.
    Server server(StoreArgs());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Login(server.Port(), "127.0.0.1", "alice", "guess"), 401) << i;
    EXPECT_EQ(Login(server.Port(), "127.0.0.1", "alice", "alice's password"), 429);
    EXPECT_EQ(Login(server.Port(), "127.0.0.1", "bob", "bob's password"), 200) << server.Log();
}

TEST_F(BackoffTest, BehindATrustedProxyTheForwardedClientIsSlowedAndLogged)
{
    std::vector<std::string> args = StoreArgs();
    args.insert(args.end(), {"--trusted-proxy", "127.0.0.1", "--trusted-proxy", "10.9.0.0/16"});
    Server server(args);
    const int port = server.Port();
    // The proxy appends the address it received from; what the client wrote stays left of it.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(
            Login(port, "127.0.0.1", "alice", "guess", Forwarded("203.0.113." + std::to_string(i) + ", 192.0.2.66")),
            401);
    EXPECT_EQ(Login(port, "127.0.0.1", "alice", "alice's password", Forwarded("192.0.2.66")), 429);
    EXPECT_EQ(Login(port, "127.0.0.1", "alice", "alice's password", Forwarded("192.0.2.7, 10.9.1.1")), 200)
        << server.Log();
    EXPECT_NE(server.Log().find(
                  "client=192.0.2.66 method=GET path=/ status=401 user=alice verdict=refused reason=\"failed login"),
              std::string::npos)
        << server.Log();
    EXPECT_NE(server.Log().find("client=192.0.2.7 method=GET path=/ status=200 user=alice verdict=verified"),
              std::string::npos)
        << server.Log();

    // A peer that is no trusted proxy cannot rotate what it says it forwards for.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Login(port, "127.0.0.2", "bob", "guess", Forwarded("198.51.100." + std::to_string(i))), 401);
    EXPECT_EQ(Login(port, "127.0.0.2", "bob", "bob's password", Forwarded("198.51.100.99")), 429);
    EXPECT_EQ(server.Log().find("198.51.100."), std::string::npos) << server.Log();
}

// Proxies that write Forwarded pass the client's own X-Forwarded-For untouched.
TEST_F(BackoffTest, WithForwardedNamedTheOtherHeaderIsTheClientsOwn)
{
    std::vector<std::string> args = StoreArgs();
    args.insert(args.end(), {"--trusted-proxy", "127.0.0.1", "--forwarded-header", "forwarded"});
    Server server(args);
    for (int i = 0; i < 5; ++i) {
        const std::string headers = "X-Forwarded-For: 203.0.113." + std::to_string(i) +
                                    "\r\nForwarded: for=\"[2001:db8::66]:4711\";proto=http\r\n";
        EXPECT_EQ(Login(server.Port(), "127.0.0.1", "alice", "guess", headers), 401) << i;
    }
    EXPECT_EQ(Login(server.Port(), "127.0.0.1", "alice", "alice's password", "Forwarded: for=\"[2001:db8::1]\"\r\n"),
              429);
    EXPECT_NE(server.Log().find(
                  "client=2001:db8::66 method=GET path=/ status=401 user=alice verdict=refused reason=\"failed login"),
              std::string::npos)
        << server.Log();
    EXPECT_EQ(server.Log().find("203.0.113."), std::string::npos) << server.Log();
}

TEST_F(BackoffTest, OneUserGuessedFromManyAddressesIsSlowed)
{
    std::vector<std::string> args = StoreArgs();
    args.insert(args.end(), {"--trusted-proxy", "127.0.0.1"});
    Server server(args);
    EXPECT_EQ(Login(server.Port(), "127.0.0.1", "alice", "alice's password", Forwarded("192.0.2.5")), 200);
    // Twenty networks, one guess each: after them alice's answers wait from anywhere
    // but where she logged in before.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(Login(server.Port(), "127.0.0.1", "alice", "guess", Forwarded("198.51." + std::to_string(i) + ".1")),
                  401)
            << i;
    EXPECT_EQ(Login(server.Port(), "127.0.0.1", "alice", "alice's password", Forwarded("192.0.2.1")), 429);
    EXPECT_NE(server.Log().find("too many failed logins for this user;"), std::string::npos) << server.Log();
    EXPECT_EQ(Login(server.Port(), "127.0.0.1", "alice", "alice's password", Forwarded("192.0.2.5")), 200);
    EXPECT_EQ(Login(server.Port(), "127.0.0.1", "bob", "bob's password", Forwarded("198.51.3.1")), 200);
}

TEST_F(BackoffTest, ATrustedProxyThatIsNoAddressIsRefusedAtStart)
{
    for (const char* bad : {"proxy.example", "10.0.0.0/33", "127.0.0.1:80"}) {
        std::vector<std::string> args = {"serve"};
        const std::vector<std::string> store = StoreArgs();
        args.insert(args.end(), store.begin(), store.end());
        args.insert(args.end(), {"--listen", "127.0.0.1:0", "--trusted-proxy", bad});
        const Outcome run = RunHost(args);
        EXPECT_EQ(run.exitCode, 2) << bad << run.err;
        EXPECT_NE(run.err.find("--trusted-proxy"), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace hostprog
