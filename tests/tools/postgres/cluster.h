#pragma once
// A throwaway PostgreSQL server for tests: a cluster made with initdb in a
// temporary folder, listening on a free loopback port, removed at the end.
// PostgreSQL refuses to run as root, so under root (CI) its programs run as
// the unprivileged user `postgres` through runuser.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shared/temporary_folder.h"

namespace pgtest {

struct ClusterOptions {
    bool tls = false;                   // ssl=on with a self-signed certificate
    std::vector<std::string> settings;  // extra postgresql.conf lines
    std::vector<std::string> hbaFirst;  // pg_hba.conf lines placed before the trust line
};

class Cluster {
public:
    // Empty when a cluster can be made here; otherwise what is missing.
    static std::string Unavailable();
    // True when a missing server must fail the test rather than skip it (CI sets ZX8_REQUIRE_POSTGRES).
    static bool Required();

    // initdb and start; throws std::runtime_error with the server's log on failure.
    explicit Cluster(ClusterOptions options = {});
    // A streaming standby of the primary (pg_basebackup -R), started on a port of
    // its own; it answers read-only until promoted.
    static std::unique_ptr<Cluster> StandbyOf(const Cluster& primary);
    ~Cluster();
    Cluster(const Cluster&) = delete;
    Cluster& operator=(const Cluster&) = delete;

    // Fast shutdown (clients are disconnected) and a start on the same port.
    void Stop();
    void Start();
    // Immediate shutdown, as a crash ends a server: no checkpoint, clients cut off.
    void Kill();
    // Makes a standby the primary (pg_ctl promote), waiting until it takes writes.
    void Promote();
    bool Running() const { return running; }

    int Port() const { return port; }
    // postgresql://zx8@127.0.0.1:PORT/DATABASE, the superuser, no password (trust).
    std::string Uri(const std::string& database = "postgres") const;
    // Runs SQL as the superuser and answers the first value of the first row (empty if none).
    std::string Sql(const std::string& statement, const std::string& database = "postgres") const;
    const std::filesystem::path& Folder() const { return folder; }
    std::string Log() const;

private:
    struct StandbyTag {};
    Cluster(const Cluster& primary, StandbyTag);
    void MakeFolder();
    void StartOnFreePort();
    void Run(const std::vector<std::string>& command) const;
    void StartOn(int port);

    ClusterOptions options;
    std::unique_ptr<zx8::testing::TemporaryFolder> made;
    std::filesystem::path folder;  // made's
    std::filesystem::path bin;
    int port = 0;
    bool running = false;
};

}  // namespace pgtest

// Skips the test with the reason when no PostgreSQL is installed, or fails it
// where one is required (CI).
#define PGTEST_REQUIRE_SERVER()                                                       \
    do {                                                                              \
        const std::string pgtestWhy = ::pgtest::Cluster::Unavailable();               \
        if (!pgtestWhy.empty()) {                                                     \
            if (::pgtest::Cluster::Required()) FAIL() << pgtestWhy;                   \
            GTEST_SKIP() << pgtestWhy << " (install postgresql-15 to run this test)"; \
        }                                                                             \
    } while (false)
