#pragma once
// The counters a monitoring system scrapes, in the Prometheus text format
// (version 0.0.4). Both servers count into the same families, told apart by a
// protocol label, so one dashboard serves HTTP and RTSP. Counting is a relaxed
// atomic add: no lock and no allocation on a request's path.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zx8tool {

enum class Protocol : uint8_t { Http, Rtsp };
inline constexpr size_t kProtocols = 2;

// "http", "rtsp": the label value, and the name in the log.
const char* ProtocolName(Protocol protocol);

// What a request came to, as the gate decided it.
enum class Verdict : uint8_t { Verified, Refused, Fault, SlowedDown };
inline constexpr size_t kVerdicts = 4;

// Latencies in seconds, counted into fixed buckets.
class Histogram {
public:
    static constexpr std::array<double, 12> kBounds{0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
                                                    0.01,   0.025,   0.05,   0.1,   0.5,    2.5};
    void Observe(double seconds);
    // Appends the family's _bucket, _sum and _count lines for the label text ("" or `a="b"`).
    void Render(std::string& out, const std::string& name, const std::string& labels) const;

private:
    std::array<std::atomic<uint64_t>, kBounds.size() + 1> buckets_{};  // the last one: above every bound
    std::atomic<uint64_t> sumNanoseconds_{0};
};

class Metrics {
public:
    void CountRequest(Protocol protocol, Verdict verdict);
    void CountChallenge(Protocol protocol);
    void CountStoreFault();
    void CountStoreOutage();
    void ObserveStoreLookup(double seconds) { storeLookup_.Observe(seconds); }
    void ObserveUsedNonceRecord(double seconds) { usedNonceRecord_.Observe(seconds); }
    void ConnectionOpened(Protocol protocol);
    void ConnectionClosed(Protocol protocol);

    // Values read when scraped (the back-off table's size, the used nonces
    // remembered); a later call for the same name replaces the earlier one.
    void SetSampler(const std::string& name, std::function<double()> sample);

    // The whole exposition, ending with a line end.
    std::string Render() const;

private:
    std::array<std::array<std::atomic<uint64_t>, kVerdicts>, kProtocols> requests_{};
    std::array<std::atomic<uint64_t>, kProtocols> challenges_{};
    std::array<std::atomic<int64_t>, kProtocols> connections_{};
    std::atomic<uint64_t> storeFaults_{0};
    std::atomic<uint64_t> storeOutages_{0};
    Histogram storeLookup_;
    Histogram usedNonceRecord_;
    mutable std::mutex samplersMutex_;
    std::vector<std::pair<std::string, std::function<double()>>> samplers_;
};

// The process's one set of metrics.
Metrics& ProcessMetrics();

// The version the build information reports.
void SetBuildVersion(const std::string& version);

}  // namespace zx8tool
