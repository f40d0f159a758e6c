// serve --metrics-listen as a monitoring system sees it: after real traffic the
// counts are the traffic's, the text passes Prometheus's own check, open
// connections rise and fall, and a Prometheus server scraping it answers a query
// for the verified requests with the number the test made.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "loopback.h"
#include "metrics_scrape.h"
#include "program_fixture.h"

namespace hostprog {
namespace {

using Clock = std::chrono::steady_clock;

class ScrapeTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        AddUser("alice", "alice's password");
    }
    std::vector<std::string> MetricsArgs(const std::string& metrics = "127.0.0.1:0") const
    {
        std::vector<std::string> args = StoreArgs();
        args.insert(args.end(), {"--metrics-listen", metrics});
        return args;
    }
    // Right and wrong passwords through `get`, as a user would send them.
    void Traffic(int port, int right, int wrong)
    {
        for (int i = 0; i < right; ++i) ASSERT_EQ(Get(port, "/", "alice", "alice's password").exitCode, 0);
        for (int i = 0; i < wrong; ++i) ASSERT_EQ(Get(port, "/", "alice", "not it").exitCode, 3);
    }
    // Scrapes until the sample has the value or ten seconds pass; the last value seen.
    static double AwaitSample(int port, const std::string& series, double want)
    {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        double seen = SampleOf(Scrape(port), series);
        while (seen != want && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            seen = SampleOf(Scrape(port), series);
        }
        return seen;
    }
};

TEST_F(ScrapeTest, TheCountsAreTheTrafficsAndPromtoolAcceptsThem)
{
    Server server(MetricsArgs());
    const int metrics = MetricsPortOf(server.Log());
    ASSERT_NE(metrics, 0) << server.Log();
    EXPECT_EQ(server.Log().find("warning"), std::string::npos) << server.Log();
    Traffic(server.Port(), 3, 2);
    // An answer with a nonce of another server's: refused as well, and not a guess.
    EXPECT_EQ(RawGet(server.Port(), "/", "Authorization: ZX8 username=\"alice\"\r\n").status, 401);

    const std::string text = Scrape(metrics);
    const std::string http = "{protocol=\"http\"";
    EXPECT_EQ(SampleOf(text, "zx8_requests_total" + http + ",verdict=\"verified\"}"), 3) << text;
    EXPECT_EQ(SampleOf(text, "zx8_requests_total" + http + ",verdict=\"refused\"}"), 3) << text;
    EXPECT_EQ(SampleOf(text, "zx8_requests_total" + http + ",verdict=\"fault\"}"), 0) << text;
    EXPECT_EQ(SampleOf(text, "zx8_requests_total{protocol=\"rtsp\",verdict=\"verified\"}"), 0) << text;
    // Each get is challenged first; a refused answer gets a fresh challenge too, and
    // a verified one the next challenge.
    EXPECT_EQ(SampleOf(text, "zx8_challenges_total" + http + "}"), 5 + 3 + 3) << text;
    // Every answer that named a user was looked up, and only the verified ones recorded a nonce.
    EXPECT_EQ(SampleOf(text, "zx8_store_lookup_seconds_count"), 6) << text;
    EXPECT_EQ(SampleOf(text, "zx8_used_nonce_record_seconds_count"), 3) << text;
    EXPECT_EQ(SampleOf(text, "zx8_used_nonces_remembered"), 3) << text;
    EXPECT_EQ(SampleOf(text, "zx8_store_faults_total"), 0) << text;
    EXPECT_EQ(SampleOf(text, "zx8_build_info{version=\"" ZX8_PROJECT_VERSION "\"}"), 1) << text;
    if (HavePrometheusTool("promtool")) {
        EXPECT_EQ(PromtoolComplaints(text), "");
    }

    // A connection is counted while it is open, whether or not it sends anything.
    const int idle = ConnectLoopback(server.Port());
    ASSERT_GE(idle, 0);
    EXPECT_EQ(AwaitSample(metrics, "zx8_open_connections" + http + "}", 1), 1);
    ::close(idle);
    EXPECT_EQ(AwaitSample(metrics, "zx8_open_connections" + http + "}", 0), 0);
}

TEST_F(ScrapeTest, GuessesPutTheAddressUnderBackoffAndAreCountedSlowedDown)
{
    Server server(MetricsArgs());
    const int metrics = MetricsPortOf(server.Log());
    EXPECT_EQ(SampleOf(Scrape(metrics), "zx8_backoff_addresses"), 0);
    Traffic(server.Port(), 0, 5);  // five free failures, then the address must wait
    const std::string text = Scrape(metrics);
    EXPECT_EQ(SampleOf(text, "zx8_backoff_addresses"), 1) << text;
    EXPECT_EQ(SampleOf(text, "zx8_requests_total{protocol=\"http\",verdict=\"refused\"}"), 5) << text;
    EXPECT_EQ(Get(server.Port(), "/", "alice", "alice's password").exitCode, 11);
    EXPECT_EQ(SampleOf(Scrape(metrics), "zx8_requests_total{protocol=\"http\",verdict=\"slowed_down\"}"), 1);
}

// A store that another process keeps locked, as in a rollback-journal store under a
// writer: each lookup is a fault, and each time it stops answering is one outage.
TEST_F(ScrapeTest, StoreFaultsAreCountedEachAndAnOutageOnce)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "PRAGMA journal_mode = DELETE; BEGIN; SELECT count(*) FROM users;", nullptr, nullptr, nullptr),
        SQLITE_OK);
    std::vector<std::string> args = MetricsArgs();
    args.insert(args.end(), {"--store-timeout", "20"});
    Server server(args);
    const int metrics = MetricsPortOf(server.Log());
    ASSERT_EQ(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto outage = [&](int faults) {
        ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
        for (int i = 0; i < faults; ++i) EXPECT_EQ(Get(server.Port(), "/", "alice", "alice's password").exitCode, 10);
        ASSERT_EQ(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    };
    outage(3);
    EXPECT_EQ(Get(server.Port(), "/", "alice", "alice's password").exitCode, 0);
    outage(2);
    sqlite3_close(db);

    const std::string text = Scrape(metrics);
    EXPECT_EQ(SampleOf(text, "zx8_store_faults_total"), 5) << text;
    EXPECT_EQ(SampleOf(text, "zx8_store_outages_total"), 2) << text;
    EXPECT_EQ(SampleOf(text, "zx8_requests_total{protocol=\"http\",verdict=\"fault\"}"), 5) << text;
    EXPECT_EQ(SampleOf(text, "zx8_requests_total{protocol=\"http\",verdict=\"verified\"}"), 1) << text;
    EXPECT_EQ(SampleOf(text, "zx8_store_lookup_seconds_count"), 6) << text;
}

TEST_F(ScrapeTest, OffLoopbackTheMetricsAddressIsWarnedAboutAndABadOneRefused)
{
    Server everywhere(MetricsArgs("0.0.0.0:0"));
    EXPECT_NE(everywhere.Log().find("are not on a loopback address"), std::string::npos) << everywhere.Log();
    std::vector<std::string> args{"serve", "--listen", "127.0.0.1:0", "--metrics-listen", "nowhere"};
    for (const std::string& a : StoreArgs()) args.push_back(a);
    const Outcome bad = RunHost(args);
    EXPECT_EQ(bad.exitCode, 2) << bad.err;
    EXPECT_NE(bad.err.find("nowhere"), std::string::npos) << bad.err;
}

TEST_F(ScrapeTest, APrometheusServerScrapingItReportsTheVerifiedRequestsMade)
{
    if (!HavePrometheusTool("prometheus"))
        GTEST_SKIP() << "prometheus is not installed (Debian prometheus); ZX8_REQUIRE_PROMETHEUS=1 fails instead";
    Server server(MetricsArgs());
    const int metrics = MetricsPortOf(server.Log());
    ASSERT_NE(metrics, 0) << server.Log();
    Traffic(server.Port(), 4, 1);

    const std::filesystem::path config = folder / "prometheus.yml";
    std::ofstream(config) << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                          << "scrape_configs:\n  - job_name: zx8\n    static_configs:\n"
                          << "      - targets: ['127.0.0.1:" << metrics << "']\n";
    const int web = FreePort();
    const int quiet = ::open((folder / "prometheus.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int none = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t prometheus =
        SpawnChild({"--config.file=" + config.string(), "--storage.tsdb.path=" + (folder / "data").string(),
                    "--web.listen-address=127.0.0.1:" + std::to_string(web)},
                   none, quiet, quiet, "prometheus");
    ::close(quiet);
    ::close(none);

    // The verified count over Prometheus's HTTP API, once it has scraped.
    const std::string query =
        "/api/v1/query?query=zx8_requests_total%7Bprotocol%3D%22http%22%2Cverdict%3D%22verified%22%7D";
    static const std::regex value(R"re("value":\[[0-9.]+,"([0-9.]+)"\])re");
    std::string answer;
    std::smatch found;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        answer = RawGet(web, query).body;
        if (std::regex_search(answer, found, value)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ::kill(prometheus, SIGTERM);
    ::waitpid(prometheus, nullptr, 0);
    ASSERT_FALSE(found.empty()) << "no answer from Prometheus: " << answer;
    EXPECT_EQ(found[1], "4") << answer;
}

}  // namespace
}  // namespace hostprog
