// How many workers a server starts when --threads is not given: one per core for
// a file store; for a PostgreSQL store many (each waits through its round trips),
// but never so many that their descriptors leave too few for connections.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "tools/cli/server_process.h"

namespace {

using zx8tool::DefaultWorkers;
using zx8tool::kDatabaseWorkers;
using zx8tool::ServerOptions;

ServerOptions WithStore(const char* store)
{
    ServerOptions options{"127.0.0.1:0", "inline"};
    options.store = store;
    return options;
}

// DefaultWorkers in a child whose hard descriptor limit is `hard` (a lowered hard
// limit cannot be raised again, so the test process keeps its own).
unsigned WorkersUnderLimit(const ServerOptions& options, rlim_t hard)
{
    int channel[2];
    if (::pipe(channel) != 0) return 0;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        rlimit limit{hard, hard};
        unsigned workers = ::setrlimit(RLIMIT_NOFILE, &limit) == 0 ? DefaultWorkers(options) : 0;
        const bool written = ::write(channel[1], &workers, sizeof workers) == sizeof workers;
        ::_exit(written ? 0 : 1);
    }
    ::close(channel[1]);
    unsigned workers = 0;
    if (::read(channel[0], &workers, sizeof workers) != sizeof workers) workers = 0;
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return workers;
}

TEST(WorkerDefaults, ADatabaseStoreGetsManyWorkersWithinTheDescriptorLimit)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const ServerOptions file = WithStore("/var/lib/zx8-host/users.db");
    const ServerOptions database = WithStore("postgresql://zx8@db.example/zx8");
    EXPECT_EQ(DefaultWorkers(file), cores);
    // Enough descriptors for all of them (or as many as this machine allows; a hard limit is only lowered).
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const rlim_t high = std::min<rlim_t>(own.rlim_max, 12 * kDatabaseWorkers);
    EXPECT_EQ(WorkersUnderLimit(database, high),
              std::max(cores, static_cast<unsigned>(std::min<rlim_t>(kDatabaseWorkers, high / 12))));
    // 1024 descriptors: 1024 workers would hold 3072 and the server could not start.
    const unsigned low = WorkersUnderLimit(database, 1024);
    EXPECT_EQ(low, std::max(cores, 1024u / 12));
    EXPECT_LE(3 * low, 1024u / 2);
    EXPECT_EQ(WorkersUnderLimit(file, 1024), cores);
}

}  // namespace
