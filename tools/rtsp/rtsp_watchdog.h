#pragma once
// Ends a player's blocking reads and writes when the run's time is up, or when
// the server sends one message too long to be an answer.
//
// A server that sends an answer a byte at a time, or media and never the answer,
// would otherwise hold the player past any per-read timeout; and the RTSP library
// keeps every header line of an answer, with no limit of its own, so a server
// sending one endless head would grow the player's memory until the time is up.
// The library reads its socket itself, so what it has taken is judged from the
// socket's own count of bytes received less those still waiting in it.

#include <gst/rtsp/rtsp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace zx8tool::rtsp {

class Watchdog {
public:
    using Clock = std::chrono::steady_clock;

    // The connection must outlive the watchdog.
    Watchdog(GstRTSPConnection* connection, Clock::time_point until, std::uint64_t messageLimit);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // The library has handed over a whole message: the next is measured from here.
    void MessageRead();
    // The connection was cut, for the time or for a message over the limit.
    bool Fired() const { return fired; }
    bool Oversized() const { return oversized; }

private:
    std::uint64_t Taken() const;
    void Watch(Clock::time_point until);

    int fd;
    std::uint64_t messageLimit;
    std::atomic<std::uint64_t> messageStart{0};
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::atomic<bool> fired{false};
    std::atomic<bool> oversized{false};
    std::thread thread;
};

}  // namespace zx8tool::rtsp
