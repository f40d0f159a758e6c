/*
 * Counts events in relaxed atomics as they happen and turns them into one text exposition when a
 * scrape asks for it. Rendering loads the counters one after another without stopping the writers,
 * so figures from different families may be a few events apart. Sampled values take the other
 * path: their functions sit in a list under a mutex and are called during the scrape itself.
 */
#include "tools/common/metrics.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zx8tool {

namespace {

// Indexed by the enum's value, so the order must follow Protocol; a new protocol needs a name here
// and a larger kProtocols.
constexpr const char* kProtocolNames[kProtocols] = {"http", "rtsp"};
// Same order as Verdict: SlowedDown is 3, so its name stands last.
constexpr const char* kVerdictNames[kVerdicts] = {"verified", "refused", "fault", "slowed_down"};

std::string& BuildVersion()
{
    // Neither setting nor reading takes a lock, so the version has to be set before another thread
    // can render.
    static std::string version = "unknown";
    return version;
}

std::string Number(double value)
{
    // printf would write "inf", while the exposition format spells it "+Inf".
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    // The shortest text that reads back as the same number: 0.00025, not 0.00025000000000000001.
    char text[32];
    // Seventeen significant digits identify any finite double, so an exact text is found at the
    // latest there; 0.00025 already matches at precision 2.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

void Head(std::string& out, const char* name, const char* type, const char* help)
{
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

void Line(std::string& out, const std::string& name, const std::string& labels, const std::string& value)
{
    out += name;
    if (!labels.empty()) out += "{" + labels + "}";
    out += ' ';
    out += value;
    out += '\n';
}

}  // namespace

const char* ProtocolName(Protocol protocol) { return kProtocolNames[static_cast<size_t>(protocol)]; }

void Histogram::Observe(double seconds)
{
    // The negated test also catches NaN, which fails every comparison, and counts it as 0 like a
    // negative time.
    if (!(seconds >= 0)) seconds = 0;
    // Finds the first bound that is not below the value: 0.003 goes to bucket 5 (0.005), and 3
    // passes all twelve bounds into bucket 12.
    size_t bucket = 0;
    while (bucket < kBounds.size() && seconds > kBounds[bucket]) ++bucket;
    buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
    // Whole nanoseconds let the sum be an integer add; anything finer is cut off.
    sumNanoseconds_.fetch_add(static_cast<uint64_t>(seconds * 1e9), std::memory_order_relaxed);
}

void Histogram::Render(std::string& out, const std::string& name, const std::string& labels) const
{
    const std::string prefix = labels.empty() ? "" : labels + ",";
    uint64_t cumulative = 0;
    for (size_t i = 0; i <= kBounds.size(); ++i) {
        // The array holds separate counts, but each printed bucket includes all smaller ones:
        // counts 2, 0, 1 print as 2, 2, 3.
        cumulative += buckets_[i].load(std::memory_order_relaxed);
        const std::string bound = i < kBounds.size() ? Number(kBounds[i]) : "+Inf";
        Line(out, name + "_bucket", prefix + "le=\"" + bound + "\"", std::to_string(cumulative));
    }
    Line(out, name + "_sum", labels,
         Number(static_cast<double>(sumNanoseconds_.load(std::memory_order_relaxed)) / 1e9));
    // Reuses the running total instead of a counter of its own, so _count equals the +Inf bucket
    // even while Observe runs.
    Line(out, name + "_count", labels, std::to_string(cumulative));
}

void Metrics::CountRequest(Protocol protocol, Verdict verdict)
{
    requests_[static_cast<size_t>(protocol)][static_cast<size_t>(verdict)].fetch_add(1, std::memory_order_relaxed);
}

void Metrics::CountChallenge(Protocol protocol)
{
    challenges_[static_cast<size_t>(protocol)].fetch_add(1, std::memory_order_relaxed);
}

void Metrics::CountStoreFault() { storeFaults_.fetch_add(1, std::memory_order_relaxed); }
void Metrics::CountStoreOutage() { storeOutages_.fetch_add(1, std::memory_order_relaxed); }

void Metrics::ConnectionOpened(Protocol protocol)
{
    connections_[static_cast<size_t>(protocol)].fetch_add(1, std::memory_order_relaxed);
}

void Metrics::ConnectionClosed(Protocol protocol)
{
    // Must pair with one ConnectionOpened for the same protocol, or the gauge drifts; it is signed
    // and can go below zero.
    connections_[static_cast<size_t>(protocol)].fetch_sub(1, std::memory_order_relaxed);
}

void Metrics::SetSampler(const std::string& name, std::function<double()> sample)
{
    const std::lock_guard<std::mutex> lock(samplersMutex_);
    // A replaced sampler keeps its place in the list, and so in the exposition.
    for (auto& [known, function] : samplers_) {
        if (known == name) {
            function = std::move(sample);
            return;
        }
    }
    samplers_.emplace_back(name, std::move(sample));
}

std::string Metrics::Render() const
{
    std::string out;
    Head(out, "zx8_requests_total", "counter", "Requests that carried an answer, by what the gate decided.");
    // Every combination is printed, zeros too, so each series exists from the first scrape.
    for (size_t p = 0; p < kProtocols; ++p)
        for (size_t v = 0; v < kVerdicts; ++v)
            Line(out, "zx8_requests_total",
                 std::string("protocol=\"") + kProtocolNames[p] + "\",verdict=\"" + kVerdictNames[v] + "\"",
                 std::to_string(requests_[p][v].load(std::memory_order_relaxed)));
    Head(out, "zx8_challenges_total", "counter", "Challenges issued.");
    for (size_t p = 0; p < kProtocols; ++p)
        Line(out, "zx8_challenges_total", std::string("protocol=\"") + kProtocolNames[p] + "\"",
             std::to_string(challenges_[p].load(std::memory_order_relaxed)));
    Head(out, "zx8_open_connections", "gauge", "Client connections open now.");
    for (size_t p = 0; p < kProtocols; ++p)
        Line(out, "zx8_open_connections", std::string("protocol=\"") + kProtocolNames[p] + "\"",
             std::to_string(connections_[p].load(std::memory_order_relaxed)));
    Head(out, "zx8_store_faults_total", "counter", "Lookups the credential store could not answer.");
    Line(out, "zx8_store_faults_total", "", std::to_string(storeFaults_.load(std::memory_order_relaxed)));
    Head(out, "zx8_store_outages_total", "counter", "Times the store stopped answering (each outage once).");
    Line(out, "zx8_store_outages_total", "", std::to_string(storeOutages_.load(std::memory_order_relaxed)));
    Head(out, "zx8_store_lookup_seconds", "histogram", "Time the credential store took to answer a lookup.");
    storeLookup_.Render(out, "zx8_store_lookup_seconds", "");
    Head(out, "zx8_used_nonce_record_seconds", "histogram", "Time the used-nonce set took to record an answer.");
    usedNonceRecord_.Render(out, "zx8_used_nonce_record_seconds", "");
    {
        // Held while the samplers run, so a replaced one is no longer being called once SetSampler
        // returns. A sampler must not call SetSampler or Render itself: the mutex is not
        // recursive.
        const std::lock_guard<std::mutex> lock(samplersMutex_);
        for (const auto& [name, sample] : samplers_) {
            Head(out, name.c_str(), "gauge",
                 name == "zx8_backoff_addresses"        ? "Client addresses under back-off after failed logins."
                 : name == "zx8_used_nonces_remembered" ? "Answered nonces remembered until they expire."
                                                        : "A value sampled when scraped.");
            Line(out, name, "", Number(sample()));
        }
    }
    // The value is a constant 1; the information is in the label.
    Head(out, "zx8_build_info", "gauge", "The build of zx8-host that answers.");
    Line(out, "zx8_build_info", "version=\"" + BuildVersion() + "\"", "1");
    return out;
}

Metrics& ProcessMetrics()
{
    // Built on first use, which the language makes safe when several threads arrive at once.
    static Metrics metrics;
    return metrics;
}

void SetBuildVersion(const std::string& version) { BuildVersion() = version; }

}  // namespace zx8tool
