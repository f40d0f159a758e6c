// A store file open in a running server sees every change that a `zx8-host user`
// command commits meanwhile, on the very next lookup, whichever thread (and so
// whichever of its connections) makes it: no connection answers from before.

#include <gtest/gtest.h>

#include <barrier>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "answer_client.h"
#include "program_fixture.h"
#include "tools/store/sqlite/sqlite_user_store.h"

namespace hostprog {
namespace {

using zx8tool::SqliteUserStore;

class SqliteFreshnessTest : public ProgramTest {
protected:
    Outcome User(const std::vector<std::string>& args, const std::string& input = "")
    {
        std::vector<std::string> command{"user"};
        command.insert(command.end(), args.begin(), args.end());
        command.insert(command.end(), {"--store", store.string(), "--realm", realm});
        return RunHost(command, input);
    }
    std::string Digest(const std::string& password) { return Md5Hex("alice:" + realm + ":" + password); }
};

std::string Seen(SqliteUserStore& users)
{
    try {
        return users.FetchDigest("alice").value_or("(none)");
    } catch (const std::exception& e) {
        return std::string("fault: ") + e.what();
    }
}

TEST_F(SqliteFreshnessTest, EveryThreadSeesTheCommitOfAnotherProcessOnItsNextLookup)
{
    AddUser("alice", "first");
    std::shared_ptr<SqliteUserStore> users = SqliteUserStore::Open(store, {});

    // Each change, made by a child process that has ended before the lookups start, and
    // what every lookup after it must answer.
    struct Step {
        const char* what;
        std::vector<std::string> command;
        std::string input;
        std::string expected;
    };
    const std::vector<Step> steps = {
        {"before any change", {}, "", Digest("first")},
        {"after passwd", {"passwd", "--password-stdin", "alice"}, "second\n", Digest("second")},
        {"after remove", {"remove", "alice"}, "", "(none)"},
        {"after add", {"add", "--password-stdin", "alice"}, "third\n", Digest("third")},
        {"after passwd again", {"passwd", "--password-stdin", "alice"}, "fourth\n", Digest("fourth")},
    };

    // Threads that live through every step, so that each looks up again on the
    // connection it used before; the test's own thread is one more.
    constexpr size_t kThreads = 5;
    std::vector<std::string> seen(kThreads + 1);
    std::barrier start(kThreads + 1), done(kThreads + 1);
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (size_t s = 0; s < steps.size(); ++s) {
                start.arrive_and_wait();
                seen[t] = Seen(*users);
                done.arrive_and_wait();
            }
        });
    for (const Step& step : steps) {
        if (!step.command.empty()) {
            const Outcome changed = User(step.command, step.input);
            EXPECT_EQ(changed.exitCode, 0) << step.what << ": " << changed.err;  // the threads wait on
        }
        start.arrive_and_wait();
        seen[kThreads] = Seen(*users);
        done.arrive_and_wait();
        for (size_t t = 0; t <= kThreads; ++t) EXPECT_EQ(seen[t], step.expected) << step.what << ", thread " << t;
    }
}

}  // namespace
}  // namespace hostprog
