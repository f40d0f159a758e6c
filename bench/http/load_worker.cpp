#include "load_worker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace zx8bench {

namespace {

// What the generator reads of an answer's head.
struct ResponseHead {
    size_t size = 0;  // up to and with the blank line
    size_t bodyLength = 0;
    int status = 0;
    bool close = false;
    std::string_view challenge;  // the WWW-Authenticate value
    std::string_view next;       // the ZX8-Next-Challenge value
};

bool SameName(std::string_view line, std::string_view name)
{
    return line.size() > name.size() && line[name.size()] == ':' &&
           ::strncasecmp(line.data(), name.data(), name.size()) == 0;
}

std::string_view Value(std::string_view line, size_t nameSize)
{
    std::string_view value = line.substr(nameSize + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    return value;
}

// False while the head is not whole. Reads only `in`.
bool ParseHead(std::string_view in, ResponseHead& head)
{
    const size_t blank = in.find("\r\n\r\n");
    if (blank == std::string_view::npos) return false;
    head = ResponseHead{};
    head.size = blank + 4;
    if (blank >= 12) head.status = std::atoi(in.data() + 9);
    size_t at = in.find("\r\n");
    while (at < blank) {
        const size_t next = in.find("\r\n", at + 2);
        const std::string_view line = in.substr(at + 2, next - at - 2);
        if (SameName(line, "Content-Length"))
            head.bodyLength = std::strtoul(Value(line, 14).data(), nullptr, 10);
        else if (SameName(line, "Connection"))
            head.close = ::strncasecmp(Value(line, 10).data(), "close", 5) == 0;
        else if (SameName(line, "WWW-Authenticate"))
            head.challenge = Value(line, 16);
        else if (SameName(line, "ZX8-Next-Challenge"))
            head.next = Value(line, 18);
        at = next;
    }
    return true;
}

uint32_t Micros(Clock::duration d)
{
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

}  // namespace

LoadWorker::LoadWorker(const LoadSettings& settings, int clients, Clock::time_point measureFrom, Clock::time_point end)
    : settings(settings),
      clients(static_cast<size_t>(clients)),
      measureFrom(measureFrom),
      end(end),
      answers(settings.user, settings.password, settings.realm)
{
    plainRequest = "GET " + settings.path + " HTTP/1.1\r\nHost: " + settings.host + "\r\n";
    if (!settings.keepAlive) plainRequest += "Connection: close\r\n";
    for (Client& c : this->clients) {
        c.out.reserve(512);
        c.in.reserve(4096);
    }
    results.latencies.reserve(1 << 16);
}

LoadWorker::~LoadWorker()
{
    for (Client& c : clients)
        if (c.fd >= 0) ::close(c.fd);
    if (epoll >= 0) ::close(epoll);
}

LoadResults LoadWorker::Run()
{
    epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) {
        ++results.errors;
        return std::move(results);
    }
    for (size_t i = 0; i < clients.size(); ++i) Start(i, false);
    epoll_event events[256];
    while (Clock::now() < end) {
        const int n = ::epoll_wait(epoll, events, 256, waiting.empty() ? 50 : 1);
        for (int e = 0; e < n; ++e) Handle(events[e].data.u64, events[e].events);
        if (!waiting.empty()) Retry();
    }
    return std::move(results);
}

// A new request: on a new connection, or on the kept one. With `answer`, the
// request carries the Authorization line made from the last challenge.
void LoadWorker::Start(size_t i, bool answer)
{
    Client& c = clients[i];
    c.out.assign(plainRequest);
    if (answer) c.out.append(authorization);
    c.out.append("\r\n");
    c.sent = 0;
    c.in.clear();
    c.answering = answer;
    c.started = Clock::now();
    if (!answer) c.pairStarted = c.started;
    if (c.fd < 0 && !Connect(i)) return;
    Send(i);
}

bool LoadWorker::Connect(size_t i)
{
    Client& c = clients[i];
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) {
        if (Counted(Clock::now())) ++results.errors;
        waiting.push_back(i);
        return false;
    }
    ++c.generation;
    if (settings.keepAlive) {
        const int yes = 1;
        ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(settings.port));
    ::inet_pton(AF_INET, settings.host.c_str(), &address.sin_addr);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    event.data.u64 = (uint64_t{c.generation} << 32) | i;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &event) != 0 ||
        (::connect(c.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)) {
        Close(i);
        if (Counted(Clock::now())) ++results.errors;
        waiting.push_back(i);
        return false;
    }
    return true;
}

// Sends what is left of the request; the rest, if the socket is full or not yet
// connected, on the next EPOLLOUT.
void LoadWorker::Send(size_t i)
{
    Client& c = clients[i];
    while (c.sent < c.out.size()) {
        const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN) return;
            if (errno == EINTR) continue;
            return Fail(i);
        }
        c.sent += static_cast<size_t>(n);
    }
}

void LoadWorker::Handle(uint64_t key, uint32_t events)
{
    const size_t i = static_cast<uint32_t>(key);
    Client& c = clients[i];
    if (c.fd < 0 || c.generation != static_cast<uint32_t>(key >> 32)) return;
    if (c.sent < c.out.size()) {
        if (events & EPOLLERR) return Fail(i);
        if (events & EPOLLOUT) Send(i);
        if (c.fd < 0 || c.sent < c.out.size()) return;
    }
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) Receive(i);
}

// Reads until the socket is empty (the set is edge-triggered), then handles the
// answer once it is whole.
void LoadWorker::Receive(size_t i)
{
    Client& c = clients[i];
    bool closed = false;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            c.in.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) {
            closed = true;
            break;
        }
        if (errno == EAGAIN) break;
        if (errno == EINTR) continue;
        return Fail(i);
    }
    ResponseHead head;
    if (!ParseHead(c.in, head) || c.in.size() < head.size + head.bodyLength) {
        if (closed) Fail(i);  // closed before the whole answer
        return;
    }
    const Clock::time_point now = Clock::now();
    const bool counted = Counted(now);
    bool answerNext = false;
    if (settings.pairs && !c.answering) {
        answerNext = head.status == 401 && answers.Write(head.challenge, authorization);
        if (!answerNext && counted) ++results.errors;
    }
    if (counted) {
        ++results.requests;
        if (!settings.pairs) {
            results.latencies.push_back(Micros(now - c.started));
        } else if (c.answering) {
            if (head.status == 200) {
                ++results.pairs;
                results.latencies.push_back(Micros(now - c.pairStarted));
            } else {
                ++results.errors;
            }
        }
    }
    // With the next challenge answered at once, an authenticated request is one round trip.
    const bool early = settings.pairs && settings.next && c.answering && head.status == 200 && !head.next.empty() &&
                       answers.Write(head.next, authorization);
    // A server may end a kept connection after any answer (nginx after its keepalive_requests).
    if (!settings.keepAlive || head.close || closed) Close(i);
    Start(i, answerNext || early);
    if (early) c.pairStarted = c.started;
}

void LoadWorker::Close(size_t i)
{
    Client& c = clients[i];
    if (c.fd >= 0) ::close(c.fd);  // closing removes it from the epoll set
    c.fd = -1;
}

// The client starts again on a new connection after the next wait, not from
// here: a server that refuses every connection must not recurse.
void LoadWorker::Fail(size_t i)
{
    if (Counted(Clock::now())) ++results.errors;
    Close(i);
    waiting.push_back(i);
}

void LoadWorker::Retry()
{
    std::vector<size_t> again;
    again.swap(waiting);
    for (size_t i : again) Start(i, false);
}

}  // namespace zx8bench
