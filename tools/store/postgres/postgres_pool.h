#pragma once
// A small pool of PostgreSQL connections shared by the server's workers.
// Connections are made on demand up to the limit and kept; one the server has
// closed (a restart, an idle timeout) is replaced before use. An outage is
// logged once when it begins and once when the database answers again, and
// while it lasts the pool tries a new connection at most every so often and
// otherwise fails at once, so that requests get their 503 without waiting.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tools/store/postgres/postgres_connection.h"

namespace zx8tool {

struct PgPoolSettings {
    std::string uri;
    size_t connections = 8;
    std::chrono::milliseconds answerLimit{5000};    // for a whole Use: the wait, the statements, a retry
    std::chrono::milliseconds waitLimit{5000};      // for a free connection, within the answer limit
    std::chrono::milliseconds reconnectPause{500};  // between connection attempts during an outage
};

using PgLog = std::function<void(const std::string&)>;

class PgPool {
public:
    PgPool(PgPoolSettings settings, PgLog log);
    ~PgPool();
    PgPool(const PgPool&) = delete;
    PgPool& operator=(const PgPool&) = delete;

    enum class Retry { Never, OnLostConnection };
    // Runs the work on one pooled connection, all of it within the answer
    // limit. With Retry::OnLostConnection (for statements that change nothing,
    // or change nothing twice) a connection found closed during the work is
    // replaced and the work run once more, in the time that is left; a
    // statement that got no answer in time is never repeated. Throws PgFault.
    void Use(const std::function<void(PgConnection&)>& work, Retry retry);

    // False from the first fault until the next answer.
    bool Healthy() const { return healthy.load(); }
    uint64_t RoundTrips() const { return roundTrips.load(); }
    const std::string& Uri() const { return settings.uri; }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMostTold = 64;

    std::unique_ptr<PgConnection> Take(Clock::time_point deadline);
    // `epoch` is the outage count when the connection was taken: one taken before
    // the latest outage began is not kept, and its answers do not end the outage.
    void Give(std::unique_ptr<PgConnection> connection, uint64_t epoch);
    // An outage begins (told once), or the database refused (each refusal told once);
    // `epoch` as for Give.
    void Faulted(const PgFault& fault, uint64_t epoch);
    void Answered(uint64_t epoch);

    const PgPoolSettings settings;
    const PgLog log;
    std::mutex mutex;
    std::condition_variable freed;
    std::vector<std::unique_ptr<PgConnection>> idle;
    size_t total = 0;  // idle, in use, and being made
    std::chrono::steady_clock::time_point lastFailedConnect{};
    std::string lastConnectError;
    std::set<std::string> told;  // refusals logged already
    std::atomic<bool> healthy{true};
    std::atomic<uint64_t> outages{0};
    std::atomic<uint64_t> roundTrips{0};
};

}  // namespace zx8tool
