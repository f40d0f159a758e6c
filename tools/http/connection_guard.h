#pragma once
// What keeps a few clients from holding the server's connections: a deadline
// for each request to arrive whole, and a share of the free connections per
// client address.
// - Deadline: a request (its head and any body) must be in within the timeout
//   of the connection's opening or of the previous answer's end. The idle
//   timeout alone restarts with every byte, so a byte every few seconds would
//   hold a connection for hours.
// - Share: an address may take a new connection only while it holds fewer than
//   an eighth of the connections still free (at least four). Ten addresses
//   together then reach about half of the limit, never all of it.
// - Limits: the limits on all connections and on those of one address are
//   kept here, over all of the engine's workers. libmicrohttpd 0.9.75's own
//   limit, when reached, left its workers waiting on a lock forever: no answer
//   to anyone, no stop; and its limits hold for one worker's connections only.
// A connection cut or turned away is shut down under the engine (which then
// closes it as a client's end), never closed here: the descriptor stays the
// engine's, and stays open until the engine has told Closed.

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zx8tool {

class ConnectionGuard {
public:
    struct Limits {
        unsigned maxConnections = 8192;
        unsigned maxPerAddress = 1024;
        unsigned requestTimeoutSeconds = 10;
    };
    ConnectionGuard(Limits limits, std::function<void(const std::string&)> log);
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    // The engine took on a connection: its record, to hand back below. A
    // connection over a limit, or over its address's share, is shut down at once.
    void* Opened(int fd, const sockaddr* address, socklen_t size);
    // The engine is done with it; its descriptor is still open.
    void Closed(void* record);
    // The request is in whole: its deadline no longer runs.
    void RequestIn(void* record);
    // The answer is out: the next request's deadline runs from now.
    void Answered(void* record);

    // The watchdog thread, which cuts connections past their deadline.
    void Start();
    void Stop();

private:
    using Key = std::array<unsigned char, 17>;  // family, then the address
    struct KeyHash {
        size_t operator()(const Key& key) const;
    };
    struct Record;
    struct Shard {
        std::mutex mutex;
        std::vector<Record*> records;
        std::unordered_map<Key, unsigned, KeyHash> perAddress;
    };
    static constexpr size_t kShards = 16;

    static int64_t NowMs();
    void Watch();
    void Report(const char* what, unsigned& count, int64_t& lastTold, int64_t now);

    Limits limits;
    std::function<void(const std::string&)> log;
    std::array<Shard, kShards> shards;
    std::atomic<unsigned> admitted{0};
    std::mutex tellMutex;
    unsigned turnedAway = 0;
    int64_t turnedAwayTold = 0;

    std::mutex stopMutex;
    std::condition_variable stopSignal;
    bool stopping = false;
    std::thread watchdog;
};

}  // namespace zx8tool
