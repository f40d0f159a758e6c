/*
 * Resolves a host and tries its addresses in the resolver's order until one accepts. ConnectTcp
 * hands each address to ConnectOne, which returns an open descriptor or leaves the reason in
 * errno; the last address's reason becomes the failure told to the caller.
 */
#include "tools/client/tcp_connect.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace zx8tool {

namespace {

using Clock = std::chrono::steady_clock;

struct AddressesFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// A connected descriptor, or -1 with errno set.
int ConnectOne(const addrinfo& address, Clock::time_point deadline)
{
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
    if (fd < 0) return -1;
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return fd;
    if (errno == EINPROGRESS) {
        for (;;) {
            // Rounded up, so 0.4 ms left still polls for 1 ms instead of counting as expired. An
            // interrupted poll comes back here and waits only for what remains.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd ready{fd, POLLOUT, 0};
            const int got = left > 0 ? ::poll(&ready, 1, static_cast<int>(left)) : 0;
            if (got < 0 && errno == EINTR) continue;
            if (got == 0) {
                errno = ETIMEDOUT;
                break;
            }
            // A failed connect makes the socket writable too; SO_ERROR tells the two apart, with 0
            // meaning connected.
            int error = 0;
            socklen_t size = sizeof error;
            if (got > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) return fd;
            errno = got > 0 ? error : errno;
            break;
        }
    }
    // close may overwrite errno, and ConnectTcp reads the reason from there.
    const int why = errno;
    ::close(fd);
    errno = why;
    return -1;
}

}  // namespace

int ConnectTcp(const std::string& host, int port, std::chrono::milliseconds timeout, ClientEnd& failure)
{
    const std::string where = host + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    std::unique_ptr<addrinfo, AddressesFree> addresses(found);
    if (resolved != 0) {
        failure = {Outcome::Unreachable, "cannot reach " + where + ": " + ::gai_strerror(resolved)};
        return -1;
    }
    // One deadline for all addresses together: with a timeout of 5 s, a first address that uses up
    // 3 s leaves 2 s for the rest. It is set after name resolution, whose time is not counted.
    const Clock::time_point deadline = Clock::now() + timeout;
    int fd = -1;
    int why = 0;
    for (const addrinfo* address = addresses.get(); address != nullptr && fd < 0; address = address->ai_next) {
        fd = ConnectOne(*address, deadline);
        if (fd < 0) why = errno;
    }
    if (fd >= 0) return fd;
    if (why == ETIMEDOUT)
        failure = {Outcome::TimedOut,
                   "timed out: no connection to " + where + " within " + std::to_string(timeout.count() / 1000) + " s"};
    else
        failure = {Outcome::Unreachable, "cannot reach " + where + ": " + std::strerror(why)};
    return -1;
}

}  // namespace zx8tool
