#pragma once
// The address a server's --listen names (`serve`, `rtsp-serve`): HOST:PORT, where
// HOST is an IPv4 address, a bracketed IPv6 address ([::1]:8080) or a name that
// resolves (localhost:8080); and the socket bound on it.

#include <sys/socket.h>

#include <string>
#include <vector>

#include "tools/common/tool_error.h"

namespace zx8tool {

// A form that cannot be parsed is a usage error; a host that does not resolve
// or cannot be bound, a network one.
class ListenError : public ToolError {
public:
    enum class Kind { Unparsable, Unresolvable, CannotBind };
    ListenError(Kind kind, const std::string& message)
        : ToolError(kind == Kind::Unparsable ? kUsage : kNetworkError, message), kind(kind)
    {
    }
    const Kind kind;
};

struct ListenAddress {
    std::string host;  // as given, without brackets
    int port = 0;      // 0: any free port
};

// Throws ListenError (Unparsable) with what the form should be.
ListenAddress ParseListen(const std::string& text);

// A bound, listening socket; closes it unless released. A port that anything
// else holds is refused as in use.
class ListenSocket {
public:
    // Resolves the host and listens on its first address that can be bound.
    // Throws ListenError (Unresolvable or CannotBind, with the system's reason).
    ListenSocket(const ListenAddress& address, int backlog);
    ~ListenSocket();
    ListenSocket(const ListenSocket&) = delete;
    ListenSocket& operator=(const ListenSocket&) = delete;

    int Fd() const { return fd; }
    // Hands the socket over (to the HTTP engine, which closes it when it stops).
    int Release();
    int Port() const { return port; }
    bool Loopback() const { return loopback; }
    // The bound address as a URL authority: 127.0.0.1:8080 or [::1]:8080.
    const std::string& Authority() const { return authority; }

private:
    int fd = -1;
    int port = 0;
    bool loopback = false;
    std::string authority;
};

}  // namespace zx8tool
