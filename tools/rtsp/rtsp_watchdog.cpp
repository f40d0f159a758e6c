#include "tools/rtsp/rtsp_watchdog.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>

namespace zx8tool::rtsp {

namespace {

// How often what the library has taken is looked at: the head it can pile up
// between two looks is what the server sends in this time, parsed line by line.
constexpr std::chrono::milliseconds kLook{20};

}  // namespace

Watchdog::Watchdog(GstRTSPConnection* connection, Clock::time_point until, std::uint64_t messageLimit)
    : fd(g_socket_get_fd(gst_rtsp_connection_get_read_socket(connection))), messageLimit(messageLimit)
{
    messageStart = Taken();
    thread = std::thread([this, until] { Watch(until); });
}

Watchdog::~Watchdog()
{
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    wake.notify_all();
    thread.join();
}

void Watchdog::MessageRead() { messageStart = Taken(); }

std::uint64_t Watchdog::Taken() const
{
    tcp_info info{};
    socklen_t size = sizeof info;
    int waiting = 0;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received ||
        ::ioctl(fd, SIOCINQ, &waiting) != 0)
        return 0;  // not TCP: only the time is watched
    return info.tcpi_bytes_received - static_cast<std::uint64_t>(waiting > 0 ? waiting : 0);
}

void Watchdog::Watch(Clock::time_point until)
{
    std::unique_lock lock(mutex);
    for (;;) {
        const Clock::time_point next = std::min(until, Clock::now() + kLook);
        if (wake.wait_until(lock, next, [this] { return done; })) return;
        const std::uint64_t taken = Taken();
        const std::uint64_t start = messageStart;
        if (taken > start && taken - start > messageLimit) oversized = true;
        if (oversized || Clock::now() >= until) break;
    }
    fired = true;
    // A read inside a message cannot be cancelled through the library; shut
    // down, the socket ends every blocked read and write at once.
    ::shutdown(fd, SHUT_RDWR);
}

}  // namespace zx8tool::rtsp
