/*
 * Keeps a table of the engine's open connections and shuts down those that exceed a limit or wait
 * too long for a request. The engine carries the record from Opened through RequestIn and Answered
 * for each request and hands it to Closed, which frees it. A connection touches two shards: one
 * chosen by descriptor, which the watchdog scans, and one chosen by address, which holds the count
 * for its share. The watchdog thread runs between Start and Stop and reads the deadlines that the
 * other calls set through atomics.
 */
#include "tools/http/connection_guard.h"

#include <netinet/in.h>
#include <time.h>

#include <algorithm>
#include <cstring>

namespace zx8tool {

struct ConnectionGuard::Record {
    int fd = -1;
    Key key{};
    size_t shard = 0;  // of its address's count
    size_t slot = 0;   // its place in the records of shard fd % kShards
    // Milliseconds of the steady clock since which a request is awaited; -1: none.
    std::atomic<int64_t> awaitedSince{-1};
    // Whether an answer went out: a kept connection that then idles out is no news for the log.
    std::atomic<bool> answered{false};
};

size_t ConnectionGuard::KeyHash::operator()(const Key& key) const
{
    size_t hash = 1469598103934665603ull;
    for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

int64_t ConnectionGuard::NowMs()
{
    // Read on every answer: the kernel's last tick (a few milliseconds' grain, the
    // steady clock's own base) is a fifth of a full read, and timeouts are seconds.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

ConnectionGuard::ConnectionGuard(Limits limits, std::function<void(const std::string&)> log)
    : limits(limits), log(std::move(log))
{
}

ConnectionGuard::~ConnectionGuard() { Stop(); }

void* ConnectionGuard::Opened(int fd, const sockaddr* address, socklen_t size)
{
    auto* record = new Record;
    record->fd = fd;
    // A null address or another family leaves the key all zero, so such connections share one
    // count.
    if (address != nullptr && address->sa_family == AF_INET && size >= sizeof(sockaddr_in)) {
        record->key[0] = AF_INET;
        std::memcpy(&record->key[1], &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    } else if (address != nullptr && address->sa_family == AF_INET6 && size >= sizeof(sockaddr_in6)) {
        record->key[0] = AF_INET6;
        std::memcpy(&record->key[1], &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
    }
    record->shard = KeyHash{}(record->key) % kShards;
    record->awaitedSince.store(NowMs(), std::memory_order_relaxed);

    // The count includes this connection from here on, even if it is turned away, until Closed
    // takes it off. It can therefore exceed the maximum, and the next line guards the unsigned
    // subtraction against wrapping.
    const unsigned others = admitted.fetch_add(1);
    const unsigned free = limits.maxConnections > others ? limits.maxConnections - others : 0;
    // With the default limits and 8000 others open, 192 are free and an address may hold 24; with
    // 8184 others, 8 / 8 = 1 is raised to 4.
    const unsigned share = std::min(limits.maxPerAddress, std::max(4u, free / 8));
    bool taken;
    {
        Shard& counts = shards[record->shard];
        std::lock_guard lock(counts.mutex);
        unsigned& held = counts.perAddress[record->key];
        taken = free > 0 && held < share;
        // Counted even when not taken, because Closed takes one off for every record.
        ++held;
    }
    {
        Shard& shard = shards[static_cast<size_t>(fd) % kShards];
        std::lock_guard lock(shard.mutex);
        record->slot = shard.records.size();
        shard.records.push_back(record);
    }
    if (!taken) {
        // Ends the deadline so that the watchdog does not cut and count this connection a second
        // time.
        record->awaitedSince.store(-1, std::memory_order_relaxed);
        ::shutdown(fd, SHUT_RDWR);
        if (free == 0) return record;  // the server is full: no fault of the address
        std::lock_guard lock(tellMutex);
        ++turnedAway;
        Report("turned away connections from addresses over their share of the free connections", turnedAway,
               turnedAwayTold, NowMs());
    }
    return record;
}

void ConnectionGuard::Closed(void* opaque)
{
    auto* record = static_cast<Record*>(opaque);
    if (record == nullptr) return;
    {
        Shard& shard = shards[static_cast<size_t>(record->fd) % kShards];
        std::lock_guard lock(shard.mutex);
        // The last record fills the gap, so removal needs no search; if this record is itself the
        // last, it is put back in place and popped. It must leave the list under the lock before
        // the delete below, since the watchdog uses records and their descriptors under that same
        // lock.
        Record* moved = shard.records.back();
        shard.records[record->slot] = moved;
        moved->slot = record->slot;
        shard.records.pop_back();
    }
    {
        Shard& counts = shards[record->shard];
        std::lock_guard lock(counts.mutex);
        auto found = counts.perAddress.find(record->key);
        if (found != counts.perAddress.end() && --found->second == 0) counts.perAddress.erase(found);
    }
    admitted.fetch_sub(1);
    delete record;
}

void ConnectionGuard::RequestIn(void* record)
{
    if (record != nullptr) static_cast<Record*>(record)->awaitedSince.store(-1, std::memory_order_relaxed);
}

void ConnectionGuard::Answered(void* record)
{
    if (record == nullptr) return;
    static_cast<Record*>(record)->answered.store(true, std::memory_order_relaxed);
    static_cast<Record*>(record)->awaitedSince.store(NowMs(), std::memory_order_relaxed);
}

void ConnectionGuard::Start()
{
    // Does nothing while a watchdog is running; after Stop it can start a new one.
    std::lock_guard lock(stopMutex);
    if (watchdog.joinable()) return;
    stopping = false;
    watchdog = std::thread([this] { Watch(); });
}

void ConnectionGuard::Stop()
{
    {
        // Set under the mutex so that the watchdog cannot miss the signal between testing the flag
        // and going to sleep. The lock is released before the join, as the watchdog needs it to
        // wake up.
        std::lock_guard lock(stopMutex);
        stopping = true;
    }
    stopSignal.notify_all();
    if (watchdog.joinable()) watchdog.join();
}

void ConnectionGuard::Report(const char* what, unsigned& count, int64_t& lastTold, int64_t now)
{
    // At most one line a second, however many: a flood must not flood the log too.
    if (count == 0 || now - lastTold < 1000 || !log) return;
    log(std::to_string(count) + " " + what);
    count = 0;
    lastTold = now;
}

void ConnectionGuard::Watch()
{
    const int64_t timeout = int64_t{limits.requestTimeoutSeconds} * 1000;
    unsigned cut = 0;
    int64_t cutTold = 0;
    std::unique_lock stopLock(stopMutex);
    // A timeout of the wait returns false and leads to a scan, so a cut comes up to about 250 ms
    // after the deadline. The mutex is held during the scan, and Stop waits for it to end.
    while (!stopSignal.wait_for(stopLock, std::chrono::milliseconds(250), [this] { return stopping; })) {
        const int64_t now = NowMs();
        for (Shard& shard : shards) {
            std::lock_guard lock(shard.mutex);
            for (Record* record : shard.records) {
                const int64_t since = record->awaitedSince.load(std::memory_order_relaxed);
                if (since < 0 || now - since <= timeout) continue;
                // The engine closes it on its next read; its descriptor is open until Closed.
                record->awaitedSince.store(-1, std::memory_order_relaxed);
                ::shutdown(record->fd, SHUT_RDWR);
                if (!record->answered.load(std::memory_order_relaxed)) ++cut;
            }
        }
        const std::string what = "connections closed: no whole request within " +
                                 std::to_string(limits.requestTimeoutSeconds) + " s of opening";
        Report(what.c_str(), cut, cutTold, now);
        std::lock_guard lock(tellMutex);
        Report("turned away connections from addresses over their share of the free connections", turnedAway,
               turnedAwayTold, now);
    }
}

}  // namespace zx8tool
