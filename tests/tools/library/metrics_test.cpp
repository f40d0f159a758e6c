// The metrics as a monitoring system reads them: scraped over a real socket,
// checked by Prometheus's own promtool where it is installed.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/metrics.h"
#include "tools/server/metrics_endpoint.h"

namespace zx8tool {
namespace {

// Sends one request and collects the reply until the server closes the connection. The request
// must therefore ask for "Connection: close", or the read loop could wait on a connection kept
// open.
std::string Fetch(int port, const std::string& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // One write is expected to take the whole request; a short one is reported as a failure and
    // not continued.
    EXPECT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::string reply;
    char chunk[4096];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) reply.append(chunk, static_cast<size_t>(got));
    ::close(fd);
    return reply;
}

// Searches for the last colon, so the colons inside a bracketed IPv6 address do no harm:
// "[::1]:9100" gives 9100.
int PortOf(const std::string& authority) { return std::stoi(authority.substr(authority.rfind(':') + 1)); }

// Eight threads raise the same two counters 1000 times each, so a single lost update would show as
// less than 8000.
TEST(Metrics, CountsByProtocolAndVerdictFromManyThreads)
{
    Metrics metrics;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                metrics.CountRequest(Protocol::Http, Verdict::Verified);
                metrics.CountRequest(Protocol::Rtsp, Verdict::SlowedDown);
            }
        });
    // Joined before rendering, so the text holds the final counts and no thread outlives the
    // metrics it refers to.
    for (auto& thread : threads) thread.join();
    metrics.CountRequest(Protocol::Http, Verdict::Fault);
    // Lies between the bounds 0.00025 and 0.0005, so the first of these buckets must stay at 0 and
    // the second show 1.
    metrics.ObserveStoreLookup(0.0003);
    metrics.ObserveStoreLookup(10);
    const std::string text = metrics.Render();
    EXPECT_NE(text.find("zx8_requests_total{protocol=\"http\",verdict=\"verified\"} 8000\n"), std::string::npos);
    EXPECT_NE(text.find("zx8_requests_total{protocol=\"rtsp\",verdict=\"slowed_down\"} 8000\n"), std::string::npos);
    EXPECT_NE(text.find("zx8_requests_total{protocol=\"http\",verdict=\"fault\"} 1\n"), std::string::npos);
    // A pair that was not counted is still written, with 0, so its series exists before the first
    // event.
    EXPECT_NE(text.find("zx8_requests_total{protocol=\"rtsp\",verdict=\"verified\"} 0\n"), std::string::npos);
    // Buckets are cumulative; the one above every bound counts the ten seconds.
    EXPECT_NE(text.find("zx8_store_lookup_seconds_bucket{le=\"0.00025\"} 0\n"), std::string::npos);
    EXPECT_NE(text.find("zx8_store_lookup_seconds_bucket{le=\"0.0005\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("zx8_store_lookup_seconds_bucket{le=\"2.5\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("zx8_store_lookup_seconds_bucket{le=\"+Inf\"} 2\n"), std::string::npos);
    EXPECT_NE(text.find("zx8_store_lookup_seconds_count 2\n"), std::string::npos);
}

TEST(MetricsEndpoint, ServesTheTextFormatAtSlashMetricsAndNothingElse)
{
    Metrics metrics;
    metrics.CountChallenge(Protocol::Rtsp);
    metrics.SetSampler("zx8_backoff_addresses", [] { return 3.0; });
    // Port 0 lets the system pick a free one, which is then read back from Authority(). Declared
    // after the metrics, the endpoint is destroyed before them.
    const MetricsEndpoint endpoint(ParseListen("127.0.0.1:0"), metrics);
    EXPECT_TRUE(endpoint.Loopback());
    const int port = PortOf(endpoint.Authority());

    const std::string reply = Fetch(port, "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // rfind from position 0 matches only at the start of the reply. It is fatal because the body
    // is cut out of this reply further down.
    ASSERT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_NE(reply.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
    EXPECT_NE(reply.find("zx8_challenges_total{protocol=\"rtsp\"} 1\n"), std::string::npos);
    EXPECT_NE(reply.find("zx8_backoff_addresses 3\n"), std::string::npos);
    EXPECT_EQ(Fetch(port, "GET /users.db HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").rfind("HTTP/1.1 404", 0),
              0u);
    EXPECT_EQ(Fetch(port, "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                  .rfind("HTTP/1.1 405", 0),
              0u);

    // The format as Prometheus itself reads it.
    if (std::system("command -v promtool >/dev/null 2>&1") != 0) {
        // Where the variable is set, a missing promtool fails the test; elsewhere the rest is
        // skipped, and failures recorded above still count.
        if (std::getenv("ZX8_REQUIRE_PROMETHEUS") != nullptr) FAIL() << "promtool is not installed";
        GTEST_SKIP() << "promtool is not installed (Debian prometheus)";
    }
    const std::string file = ::testing::TempDir() + "zx8-metrics.txt";
    // The 4 steps over the blank line that ends the headers. The temporary stream is closed at the
    // end of this statement, so the file is complete before promtool reads it.
    std::ofstream(file) << reply.substr(reply.find("\r\n\r\n") + 4);
    EXPECT_EQ(std::system(("promtool check metrics < " + file + " 2>&1").c_str()), 0);
    std::remove(file.c_str());
}

}  // namespace
}  // namespace zx8tool
