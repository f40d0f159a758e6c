// Two `zx8-host serve` processes on one PostgreSQL database, as a farm behind a
// load balancer runs them: users provisioned from anywhere, an answer accepted
// by any server but only once, faults that are not verdicts, and recovery
// without a restart. The database is a real server started by the test.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "answer_client.h"
#include "cluster.h"
#include "program_fixture.h"

namespace hostprog {
namespace {

using namespace std::chrono_literals;

size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class FarmTest : public ProgramTest {
protected:
    void SetUp() override
    {
        PGTEST_REQUIRE_SERVER();
        ProgramTest::SetUp();
        cluster = std::make_unique<pgtest::Cluster>();
        uri = cluster->Uri();
    }

    Outcome User(const std::vector<std::string>& command, const std::string& name, const std::string& password = "")
    {
        std::vector<std::string> args{"user"};
        args.insert(args.end(), command.begin(), command.end());
        for (const std::string& a : {std::string("--store"), uri, std::string("--realm"), realm}) args.push_back(a);
        if (!password.empty()) args.push_back("--password-stdin");
        args.push_back(name);
        return RunHost(args, password.empty() ? "" : password + "\n");
    }
    void Add(const std::string& name, const std::string& password)
    {
        const Outcome added = User({"add"}, name, password);
        ASSERT_EQ(added.exitCode, 0) << added.err;
    }
    std::unique_ptr<Server> Serve()
    {
        return std::make_unique<Server>(std::vector<std::string>{"--store", uri, "--realm", realm});
    }

    std::unique_ptr<pgtest::Cluster> cluster;
    std::string uri;
};

TEST_F(FarmTest, AnyServerAcceptsAnAnswerOnceAndSeesNewUsersAtOnce)
{
    Add("alice", "pw-alice");
    std::unique_ptr<Server> a = Serve(), b = Serve();
    AnswerClient atA(a->Port()), atB(b->Port());

    const Reply challenge = atA.Get("/");
    ASSERT_EQ(challenge.status, 401);
    const std::string answer = AnswerTo(challenge.wwwAuthenticate, "alice", "pw-alice");
    const Reply served = atB.Get("/", answer);
    EXPECT_EQ(served.status, 200) << b->Log();
    EXPECT_EQ(served.principal, "alice");
    EXPECT_EQ(atA.Get("/", answer).status, 401) << "replayed at the issuing server";
    EXPECT_EQ(atB.Get("/", answer).status, 401) << "replayed at the accepting server";

    // Provisioned while both serve: accepted by both at once; once removed, refused by both
    // within the bound on the digests they keep (docs/reference-host.md: one second).
    Add("bob", "pw-bob");
    EXPECT_EQ(atA.Exchange("/", "bob", "pw-bob").status, 200);
    EXPECT_EQ(atB.Exchange("/", "bob", "pw-bob").status, 200);
    ASSERT_EQ(User({"remove"}, "bob").exitCode, 0);
    const auto removed = std::chrono::steady_clock::now();
    for (AnswerClient* at : {&atA, &atB}) {
        while (at->Exchange("/", "bob", "pw-bob").status == 200 && std::chrono::steady_clock::now() - removed < 3s)
            std::this_thread::sleep_for(20ms);
        EXPECT_EQ(at->Exchange("/", "bob", "pw-bob").status, 401);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - removed, 1500ms);
    // Both stop cleanly, the background removal of expired nonces included.
    EXPECT_EQ(a->Stop(), 0) << a->Log();
    EXPECT_EQ(b->Stop(), 0) << b->Log();
}

TEST_F(FarmTest, UnderLoadRightPasswordsAreServedWrongOnesRefusedAndNoAnswerTwice)
{
    Add("alice", "pw-alice");
    Add("mallory", "pw-mallory");
    std::unique_ptr<Server> a = Serve(), b = Serve();
    const int ports[2] = {a->Port(), b->Port()};

    constexpr int kClients = 64;
    std::atomic<bool> stop{false};
    std::atomic<long> wrongRefused{0}, unexpected{0}, replaysAccepted{0};
    std::mutex mutex;
    std::map<std::string, int> accepted;  // nonce -> answers accepted with it
    std::vector<std::string> refused;     // nonces of right answers refused as used
    std::string firstUnexpected;
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            // Each client from an address of its own: the servers slow down an address that fails repeatedly.
            const std::string source = "127.0.1." + std::to_string(i + 1);
            AnswerClient mine(ports[i % 2], source), other(ports[(i + 1) % 2], source);
            const bool rightPassword = i % 4 != 3;
            std::vector<std::string> mineAccepted, mineRefused;
            auto note = [&](const std::string& what, int status) {
                ++unexpected;
                std::lock_guard lock(mutex);
                if (firstUnexpected.empty()) firstUnexpected = what + ": " + std::to_string(status);
            };
            for (int round = 0; !stop; ++round) {
                const Reply challenge = mine.Get("/");
                if (challenge.status != 401 || challenge.wwwAuthenticate.empty()) {
                    note("challenge", challenge.status);
                    continue;
                }
                const std::string nonce = ParameterOf(challenge.wwwAuthenticate, "nonce");
                const std::string answer = AnswerTo(challenge.wwwAuthenticate, rightPassword ? "alice" : "mallory",
                                                    rightPassword ? "pw-alice" : "not-mallorys");
                const int status = mine.Get("/", answer).status;
                if (rightPassword && status == 200) {
                    mineAccepted.push_back(nonce);
                    // Now and then the same answer again, at the other server.
                    if (round % 8 == 0 && other.Get("/", answer).status == 200) ++replaysAccepted;
                } else if (rightPassword && status == 401) {
                    mineRefused.push_back(nonce);
                } else if (!rightPassword && (status == 401 || status == 429)) {
                    ++wrongRefused;  // refused, or turned away unread after repeated failures
                } else {
                    note(rightPassword ? "right password" : "wrong password", status);
                }
            }
            std::lock_guard lock(mutex);
            for (const std::string& n : mineAccepted) ++accepted[n];
            refused.insert(refused.end(), mineRefused.begin(), mineRefused.end());
        });
    }
    std::this_thread::sleep_for(10s);
    stop = true;
    for (std::thread& t : clients) t.join();

    EXPECT_EQ(unexpected, 0) << firstUnexpected;
    EXPECT_EQ(replaysAccepted, 0);
    EXPECT_GT(accepted.size(), 0u);
    EXPECT_GT(wrongRefused, 0);
    long twice = 0;
    for (const auto& [nonce, count] : accepted) twice += count > 1;
    EXPECT_EQ(twice, 0) << "answers to one nonce accepted more than once";
    // A right answer is refused only when its nonce is one that another client
    // was issued in the same second and answered first: two random 32-bit
    // numbers that met (at tens of thousands of logins a second, a few a run).
    long unexplained = 0;
    for (const std::string& nonce : refused) unexplained += accepted.count(nonce) == 0;
    EXPECT_EQ(unexplained, 0) << "right answers refused with a nonce nobody had used";
    RecordProperty("logins", static_cast<int>(accepted.size()));
    RecordProperty("nonce_collisions", static_cast<int>(refused.size()));
}

TEST_F(FarmTest, ADatabaseStoppedUnderLoadGives503AndLoginsReturnWithoutARestart)
{
    Add("alice", "pw-alice");
    std::unique_ptr<Server> a = Serve(), b = Serve();
    const int ports[2] = {a->Port(), b->Port()};

    std::atomic<bool> stop{false};
    std::atomic<long> refused{0}, other{0};
    std::vector<std::thread> load;
    for (int i = 0; i < 8; ++i) {
        load.emplace_back([&, i] {
            AnswerClient client(ports[i % 2]);
            while (!stop) {
                const int status = client.Exchange("/", "alice", "pw-alice").status;
                if (status == 401) ++refused;
                if (status != 200 && status != 401 && status != 503) ++other;
            }
        });
    }
    std::this_thread::sleep_for(500ms);
    cluster->Stop();
    for (int port : ports) {
        AnswerClient client(port);
        for (int i = 0; i < 20; ++i) {
            const Reply reply = client.Exchange("/", "alice", "pw-alice");
            EXPECT_EQ(reply.status, 503) << "port " << port;
            EXPECT_FALSE(reply.retryAfter.empty());
        }
    }
    std::this_thread::sleep_for(500ms);
    cluster->Start();
    for (int port : ports) {
        AnswerClient client(port);
        int status = 0;
        for (int i = 0; i < 100 && status != 200; ++i) {
            status = client.Exchange("/", "alice", "pw-alice").status;
            if (status != 200) std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(status, 200) << "port " << port;
    }
    stop = true;
    for (std::thread& t : load) t.join();
    EXPECT_EQ(refused, 0) << "a fault answered as a refusal";
    EXPECT_EQ(other, 0);
    for (Server* server : {a.get(), b.get()}) {
        const std::string log = server->Log();
        EXPECT_EQ(Occurrences(log, "database unavailable"), 1u) << log;
        EXPECT_EQ(Occurrences(log, "database answers again"), 1u) << log;
    }
}

TEST_F(FarmTest, ParallelAddsOfOneNameFromTwoMachinesAddItOnce)
{
    // A new database: the programs also make the store together.
    constexpr int kPrograms = 8;
    std::vector<Outcome> outcomes(kPrograms);
    std::vector<std::thread> programs;
    for (int i = 0; i < kPrograms; ++i)
        programs.emplace_back([&, i] { outcomes[i] = User({"add"}, "carol", "pw-" + std::to_string(i)); });
    for (std::thread& t : programs) t.join();
    int added = 0;
    for (const Outcome& outcome : outcomes) {
        if (outcome.exitCode == 0) {
            ++added;
        } else {
            EXPECT_EQ(outcome.exitCode, 9) << outcome.err;
            EXPECT_NE(outcome.err.find("exists"), std::string::npos) << outcome.err;
        }
    }
    EXPECT_EQ(added, 1);
}

TEST_F(FarmTest, StoreUrisThatCannotBeUsedSaySo)
{
    const std::string port = std::to_string(cluster->Port());
    struct Case {
        std::string uri;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {"postgresql://zx8:hunter2pw@127.0.0.1:" + port + "/postgres", 2, "password file"},
        {"postgresql://zx8@127.0.0.1:" + port + "/postgres?password=hunter2pw", 2, "password file"},
        {"postgresql://zx8@127.0.0.1:" + port + "/postgres?password=hunter2pw&password=", 2, "password file"},
        {"postgresql://zx8@127.0.0.1:" + port + "/postgres?pass%77ord=hunter2pw", 2, "password file"},
        {"host=127.0.0.1 port=" + port + " user=zx8 password=hunter2pw", 2, "postgresql:// URI"},
        {"postgresql://zx8@127.0.0.1:" + port + "/postgres?sslmode=require", 5, "SSL"},
        {"postgresql://zx8@127.0.0.1:" + port + "/no_such_database", 5, "no_such_database"},
    };
    for (const Case& c : cases) {
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"user", "add", "--password-stdin", "--store", c.uri, "--realm", realm, "dave"},
              std::vector<std::string>{"serve", "--listen", "127.0.0.1:0", "--store", c.uri, "--realm", realm}}) {
            const Outcome outcome = RunHost(command, "pw-dave\n", 20);
            EXPECT_EQ(outcome.exitCode, c.exitCode) << command.front() << " " << c.uri << ": " << outcome.err;
            EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
            EXPECT_EQ(outcome.err.find("hunter2pw"), std::string::npos) << outcome.err;
        }
    }
}

}  // namespace
}  // namespace hostprog
