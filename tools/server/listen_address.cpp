/*
 * Turns a --listen value into a listening TCP socket in two steps. ParseListen splits and checks
 * the text without looking up any name; ListenSocket resolves the host, tries its addresses in
 * turn and reads back what was bound. The descriptor belongs to ListenSocket until Release gives
 * it away. The kind in a ListenError tells whether the form, the lookup or the binding failed.
 */
#include "tools/server/listen_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zx8tool {

namespace {

[[noreturn]] void Unparsable(const std::string& text, const std::string& why)
{
    throw ListenError(ListenError::Kind::Unparsable,
                      "--listen " + text + ": " + why +
                          " (expected HOST:PORT, for example 127.0.0.1:8080, [::1]:8080 or localhost:8080)");
}

std::string AuthorityOf(const sockaddr_storage& address, int* port, bool* loopback)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        *port = ntohs(v6->sin6_port);
        *loopback = IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr) ||
                    (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr) && v6->sin6_addr.s6_addr[12] == 127);
        // Appended piece by piece: g++ 12 warns (falsely, -Wrestrict) on "[" + std::string at -O3.
        std::string authority = "[";
        authority += text;
        authority += "]:";
        authority += std::to_string(*port);
        return authority;
    }
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    *port = ntohs(v4->sin_port);
    *loopback = (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    return std::string(text) + ":" + std::to_string(*port);
}

// A listening socket on the address; -1 with errno set when it cannot be bound.
int OpenListening(const sockaddr* address, socklen_t size, int backlog)
{
    const int s = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    const int yes = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Keeps an IPv6 socket to IPv6, so that [::] does not take the port for IPv4 as well.
    if (address->sa_family == AF_INET6) ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    if (::bind(s, address, size) != 0 || ::listen(s, backlog) != 0) {
        // close may change errno, which the caller reads to explain the failure.
        const int error = errno;
        ::close(s);
        errno = error;
        return -1;
    }
    return s;
}

}  // namespace

ListenAddress ParseListen(const std::string& text)
{
    ListenAddress address;
    std::string port;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) Unparsable(text, "the IPv6 address has no closing bracket");
        // In [::1]:8080 the bracket closes at index 4, so the host is the three characters ::1 and
        // the port starts at index 6.
        address.host = text.substr(1, close - 1);
        if (close + 1 >= text.size() || text[close + 1] != ':') Unparsable(text, "no port after the address");
        port = text.substr(close + 2);
        in6_addr parsed{};
        if (::inet_pton(AF_INET6, address.host.c_str(), &parsed) != 1)
            Unparsable(text, "not an IPv6 address between the brackets");
    } else {
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos) Unparsable(text, "no port");
        address.host = text.substr(0, colon);
        port = text.substr(colon + 1);
        // The last colon splits the text, so ::1:8080 would give the host ::1. It is refused
        // because, without brackets, the port cannot be told from the address.
        if (address.host.find(':') != std::string::npos) Unparsable(text, "an IPv6 address must be in brackets");
    }
    if (address.host.empty()) Unparsable(text, "no address (0.0.0.0 or [::] listens on every one)");
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) > 65535)
        Unparsable(text, "the port is not a number from 0 to 65535");
    address.port = std::stoi(port);
    return address;
}

ListenSocket::ListenSocket(const ListenAddress& address, int backlog)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(address.port);
    int code = ::getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found);
    if (code != 0) {
        // Without a configured address of a family (a container with loopback only), names still resolve.
        hints.ai_flags = AI_NUMERICSERV;
        code = ::getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found);
    }
    if (code != 0)
        throw ListenError(ListenError::Kind::Unresolvable,
                          "cannot listen on " + address.host + ": " + ::gai_strerror(code));
    std::string why = "no address";
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        fd = OpenListening(a->ai_addr, a->ai_addrlen, backlog);
        if (fd < 0) {
            // Overwritten by each address that fails, so the error gives the reason of the last
            // one tried.
            why = errno == EADDRINUSE ? "the port is in use" : std::strerror(errno);
            continue;
        }
        break;
    }
    ::freeaddrinfo(found);
    if (fd < 0)
        throw ListenError(ListenError::Kind::CannotBind,
                          "cannot listen on " + address.host + ":" + service + ": " + why);
    sockaddr_storage bound{};
    socklen_t boundSize = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundSize);
    // Read from the socket and not from the request, so port 0 becomes the real port and localhost
    // a numeric address.
    authority = AuthorityOf(bound, &port, &loopback);
}

ListenSocket::~ListenSocket()
{
    if (fd >= 0) ::close(fd);
}

int ListenSocket::Release()
{
    const int released = fd;
    // Keeps the destructor from closing a descriptor that the caller now owns; a second call
    // returns -1.
    fd = -1;
    return released;
}

}  // namespace zx8tool
