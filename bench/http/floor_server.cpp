// The HTTP benchmark's floor: a server that does no work. Its threads accept
// from one listening socket (each waits on it with EPOLLEXCLUSIVE, so that a
// connection wakes one of them) or, with --listen per-thread, each from a socket
// of its own (SO_REUSEPORT, as serve's workers do), and answer every request head
// with the same bytes, serve's 401 with a fixed date and nonce: no parsing beyond
// finding the end of the head and a "close", no allocation per request. What it
// reaches is what loopback, the kernel and the load generator allow on the
// machine; a server that does the plug-in's work cannot pass it.
//
// floor_server --threads N [--port P] [--listen shared|per-thread]
// (P 0 or none: one of the system's choosing). Prints "listening on
// 127.0.0.1:PORT" once every thread listens.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::string_view kAnswer =
    "HTTP/1.1 401 Unauthorized\r\n"
    "Date: Sat, 26 Dec 2026 05:28:11 GMT\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "WWW-Authenticate: ZX8 realm=\"Media\", nonce=\"1031037291-1942322041\"\r\n"
    "Content-Length: 28\r\n"
    "\r\n"
    "401 authentication required\n";

constexpr size_t kHeadLimit = 32 * 1024;
bool sharedListener = true;

[[noreturn]] void Fail(const char* what)
{
    std::perror(what);
    std::exit(1);
}

int Listen(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) Fail("socket");
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("bind");
    if (::listen(fd, 4096) != 0) Fail("listen");
    return fd;
}

uint16_t PortOf(int fd)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// Whether the head asks to close the connection after its answer.
bool AsksToClose(std::string_view head)
{
    for (size_t at = 0; (at = head.find("\r\n", at)) != std::string_view::npos;) {
        at += 2;
        if (head.size() - at >= 17 && ::strncasecmp(head.data() + at, "Connection: close", 17) == 0) return true;
    }
    return false;
}

void Serve(int listener)
{
    const int poll = ::epoll_create1(EPOLL_CLOEXEC);
    if (poll < 0) Fail("epoll_create1");
    epoll_event event{};
    event.events = EPOLLIN | (sharedListener ? static_cast<uint32_t>(EPOLLEXCLUSIVE) : 0u);
    event.data.fd = listener;
    ::epoll_ctl(poll, EPOLL_CTL_ADD, listener, &event);
    std::unordered_map<int, std::string> pending;  // a connection's head so far
    std::vector<epoll_event> ready(256);
    std::vector<char> buffer(kHeadLimit);
    for (;;) {
        const int count = ::epoll_wait(poll, ready.data(), static_cast<int>(ready.size()), -1);
        for (int i = 0; i < count; ++i) {
            const int fd = ready[i].data.fd;
            if (fd == listener) {
                const int client = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (client < 0) continue;
                epoll_event added{};
                added.events = EPOLLIN | EPOLLRDHUP;
                added.data.fd = client;
                ::epoll_ctl(poll, EPOLL_CTL_ADD, client, &added);
                continue;
            }
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (got < 0 && errno == EAGAIN) continue;
            if (got <= 0) {
                pending.erase(fd);
                ::close(fd);
                continue;
            }
            std::string_view input(buffer.data(), static_cast<size_t>(got));
            std::string* kept = nullptr;
            if (auto found = pending.find(fd); found != pending.end()) {
                kept = &found->second;
                kept->append(input);
                input = *kept;
            }
            bool close = false;
            size_t used = 0;
            for (size_t end; !close && (end = input.find("\r\n\r\n", used)) != std::string_view::npos;) {
                close = AsksToClose(input.substr(used, end - used));
                ::send(fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
                used = end + 4;
            }
            if (close || input.size() - used > kHeadLimit) {
                pending.erase(fd);
                ::shutdown(fd, SHUT_WR);
                ::close(fd);
            } else if (used < input.size()) {
                std::string rest(input.substr(used));
                pending[fd] = std::move(rest);
            } else if (kept != nullptr) {
                pending.erase(fd);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned threads = 1;
    uint16_t port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--threads")
            threads = static_cast<unsigned>(std::max(1, std::atoi(argv[i + 1])));
        else if (arg == "--listen")
            sharedListener = std::string(argv[i + 1]) != "per-thread";
        else if (arg == "--port")
            port = static_cast<uint16_t>(std::atoi(argv[i + 1]));
        else {
            std::fprintf(stderr, "floor_server --threads N [--port P] [--listen shared|per-thread]\n");
            return 2;
        }
    }
    std::vector<int> listeners{Listen(port)};
    port = PortOf(listeners[0]);
    for (unsigned i = 1; i < threads; ++i) listeners.push_back(sharedListener ? listeners[0] : Listen(port));
    std::printf("listening on 127.0.0.1:%u\n", port);
    std::fflush(stdout);
    std::vector<std::thread> workers;
    for (int listener : listeners) workers.emplace_back(Serve, listener);
    for (std::thread& worker : workers) worker.join();
}
