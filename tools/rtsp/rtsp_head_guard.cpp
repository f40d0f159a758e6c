#include "tools/rtsp/rtsp_head_guard.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "tools/common/descriptor.h"

namespace zx8tool::rtsp {

namespace {

using Clock = std::chrono::steady_clock;

// What is read at a time, each way.
constexpr std::size_t kChunk = 16 * 1024;
// A refused player's bytes are read and dropped this long, so that closing does
// not reset the connection before the player has read why.
constexpr std::chrono::seconds kLinger{2};

std::size_t Pending(int fd)
{
    int bytes = 0;
    return ::ioctl(fd, FIONREAD, &bytes) == 0 && bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

}  // namespace

struct HeadGuard::Link {
    explicit Link(FramingLimits limits) : framing(limits) {}

    Descriptor client;  // the player's socket
    Descriptor relay;   // this end of the pair; the library has the other
    int library = -1;   // the library's descriptor number (not ours), for giving the socket back
    std::string address;
    RequestFraming framing;
    std::string up, down;        // read from one side, not yet written to the other
    std::size_t unanswered = 0;  // bytes from the player since the library last sent any
    bool first = true;           // nothing read from the player yet
    bool opaque = false;         // not RTSP text (TLS): bounded, not measured
    bool measuring = true;       // until the connection has authenticated
    bool holding = false;        // the library is to answer a declared body over its limit
    bool clientEnded = false, relayEnded = false;
    bool lingering = false;  // refused: the player's bytes are dropped until it closes or the time is up
    Clock::time_point lingerUntil;
    bool released = false;  // the library has the player's socket again
    bool done = false;
};

HeadGuard::HeadGuard(FramingLimits limits, Log log) : limits(limits), log(std::move(log))
{
    wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    thread = std::thread([this] { Run(); });
}

HeadGuard::~HeadGuard()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    Wake();
    thread.join();
    for (const auto& link : links) {
        link->client.Close();
        link->relay.Close();
    }
    ::close(wake);
}

std::shared_ptr<HeadGuard::Link> HeadGuard::Take(int libraryFd, const std::string& address)
{
    auto link = std::make_shared<Link>(limits);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
    Descriptor inner;
    inner.Reset(pair[0]);
    link->relay.Reset(pair[1]);
    link->client.Reset(::fcntl(libraryFd, F_DUPFD_CLOEXEC, 0));
    if (link->client.Get() < 0 || ::dup3(inner.Get(), libraryFd, O_CLOEXEC) < 0) return nullptr;
    link->library = libraryFd;
    link->address = address;
    {
        std::lock_guard lock(mutex);
        links.push_back(link);
    }
    Wake();
    return link;
}

void HeadGuard::Release(const std::shared_ptr<Link>& link)
{
    if (!link) return;
    std::lock_guard lock(mutex);
    if (link->done || link->released || link->lingering || !link->measuring) return;
    link->measuring = false;
    // Bytes in flight either way would be lost with the pair: then the relay goes on, unmeasured.
    if (!link->up.empty() || !link->down.empty() || Pending(link->relay.Get()) > 0 || Pending(link->library) > 0)
        return;
    if (::dup3(link->client.Get(), link->library, O_CLOEXEC) < 0) return;
    link->released = true;
    Wake();
}

void HeadGuard::Wake()
{
    const eventfd_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
}

void HeadGuard::Run()
{
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Link>> polled;
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            const auto now = Clock::now();
            for (const auto& link : links)
                if (link->lingering && now >= link->lingerUntil) link->done = true;
            const auto finished = std::remove_if(links.begin(), links.end(), [](const std::shared_ptr<Link>& link) {
                if (!link->done && !link->released) return false;
                link->client.Close();
                link->relay.Close();
                return true;
            });
            links.erase(finished, links.end());
            fds.assign(1, pollfd{wake, POLLIN, 0});
            polled = links;
            for (const auto& link : links) {
                short clientEvents = 0, relayEvents = 0;
                if (link->lingering || (!link->clientEnded && !link->holding && link->up.empty()))
                    clientEvents |= POLLIN;
                if (!link->down.empty()) clientEvents |= POLLOUT;
                if (!link->lingering && !link->relayEnded && link->down.empty()) relayEvents |= POLLIN;
                if (!link->up.empty()) relayEvents |= POLLOUT;
                fds.push_back(pollfd{link->client.Get(), clientEvents, 0});
                fds.push_back(pollfd{link->relay.Get(), relayEvents, 0});
                if (link->lingering) {
                    const auto left = std::chrono::ceil<std::chrono::milliseconds>(link->lingerUntil - now).count();
                    timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
                }
            }
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
        if (fds[0].revents != 0) {
            eventfd_t count;
            [[maybe_unused]] const auto got = ::read(wake, &count, sizeof count);
        }
        std::lock_guard lock(mutex);
        for (std::size_t i = 0; i < polled.size(); ++i) {
            Link& link = *polled[i];
            if (!link.done && !link.released) Serve(link, fds[1 + 2 * i].revents, fds[2 + 2 * i].revents);
        }
    }
}

void HeadGuard::Serve(Link& link, short clientEvents, short relayEvents)
{
    char buffer[kChunk];
    const short readable = POLLIN | POLLHUP | POLLERR;
    if (link.lingering) {
        if (clientEvents & readable) {
            const ssize_t got = ::recv(link.client.Get(), buffer, sizeof buffer, 0);
            if (got == 0 || (got < 0 && !WouldBlock())) link.done = true;
        }
        return;
    }
    if ((clientEvents & readable) && !link.clientEnded && !link.holding && link.up.empty()) {
        const ssize_t got = ::recv(link.client.Get(), buffer, sizeof buffer, 0);
        if (got > 0) {
            const auto size = static_cast<std::size_t>(got);
            if (!link.measuring) {
                link.up.assign(buffer, size);
            } else {
                if (link.first) link.opaque = buffer[0] == 0x16;  // a TLS handshake record
                link.first = false;
                link.unanswered += size;
                // Whatever the framing says, the library never holds more than a
                // few requests' worth that it has not answered.
                if (link.unanswered > 2 * (limits.headBytes + limits.bodyBytes)) {
                    Refuse(link, "",
                           "closed: " + std::to_string(link.unanswered) +
                               " bytes sent without an answer before authenticating");
                    return;
                }
                RequestFraming::Verdict verdict = RequestFraming::Verdict::Pass;
                const std::size_t passed = link.opaque ? size : link.framing.Feed(buffer, size, verdict);
                link.up.assign(buffer, passed);
                if (verdict == RequestFraming::Verdict::HeadTooLarge) {
                    const std::string cseq = link.framing.CSeq();
                    Refuse(link,
                           "RTSP/1.0 431 Request Header Fields Too Large\r\n" +
                               (cseq.empty() ? std::string() : "CSeq: " + cseq + "\r\n") + "Connection: close\r\n\r\n",
                           "431 a request head over " + std::to_string(limits.headBytes) +
                               " bytes; the connection is closed");
                    return;
                }
                if (verdict == RequestFraming::Verdict::BodyTooLarge) link.holding = true;
            }
        } else if (got == 0 || !WouldBlock()) {
            link.clientEnded = true;
        }
    }
    if (!link.up.empty()) {
        const ssize_t sent = ::send(link.relay.Get(), link.up.data(), link.up.size(), MSG_NOSIGNAL);
        if (sent > 0) link.up.erase(0, static_cast<std::size_t>(sent));
        if (sent < 0 && !WouldBlock()) link.relayEnded = true;
    }
    if (link.clientEnded && link.up.empty()) ::shutdown(link.relay.Get(), SHUT_WR);

    if ((relayEvents & readable) && !link.relayEnded && link.down.empty()) {
        const ssize_t got = ::recv(link.relay.Get(), buffer, sizeof buffer, 0);
        if (got > 0) {
            link.down.assign(buffer, static_cast<std::size_t>(got));
            link.unanswered = 0;
        } else if (got == 0 || !WouldBlock()) {
            link.relayEnded = true;
        }
    }
    if (!link.down.empty()) {
        const ssize_t sent = ::send(link.client.Get(), link.down.data(), link.down.size(), MSG_NOSIGNAL);
        if (sent > 0) link.down.erase(0, static_cast<std::size_t>(sent));
        if (sent < 0 && !WouldBlock()) link.done = true;
    }
    // The library has closed (its answers written on) or the player has gone.
    if ((link.relayEnded && link.down.empty()) || (clientEvents & POLLERR)) link.done = true;
}

void HeadGuard::Refuse(Link& link, const std::string& answer, const std::string& why)
{
    if (log) log(link.address + " " + why);
    const std::string out = link.down + answer;
    if (!out.empty()) {
        [[maybe_unused]] const auto sent = ::send(link.client.Get(), out.data(), out.size(), MSG_NOSIGNAL);
    }
    link.down.clear();
    link.up.clear();
    ::shutdown(link.client.Get(), SHUT_WR);
    ::shutdown(link.relay.Get(), SHUT_RDWR);  // the library sees the end and closes its client
    link.lingering = true;
    link.lingerUntil = Clock::now() + kLinger;
}

}  // namespace zx8tool::rtsp
