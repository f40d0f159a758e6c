#pragma once
// Which address a request counts as coming from, for the back-off of failed
// logins: the peer's own address, unless the peer is one of the configured
// trusted proxies (--trusted-proxy), whose forwarding header then names the
// client. A header from any other peer is never believed: a client could name
// any address in it and so escape its back-off, or put another's in it.

#include <string>
#include <string_view>
#include <vector>

namespace zx8tool {

class TrustedProxies {
public:
    // IPv4 or IPv6 addresses; throws ToolError (kUsage) for anything else.
    explicit TrustedProxies(const std::vector<std::string>& addresses);

    bool Empty() const { return trusted.empty(); }
    // The client's address: the last entry of the last X-Forwarded-For value
    // (the one the trusted proxy added itself) when the peer is trusted and the
    // entry is an address; the peer otherwise.
    std::string ClientOf(std::string_view peer, const std::vector<std::string_view>& forwardedFor) const;

private:
    std::vector<std::string> trusted;  // normalised (inet_ntop of inet_pton)
};

// The address in its one written form, or empty when the text is no address.
std::string NormalAddress(std::string_view text);

}  // namespace zx8tool
