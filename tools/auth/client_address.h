#pragma once
// Who a request comes from, for the back-off and the log. The peer's address is
// the client, unless the peer is one of the configured trusted proxies: then the
// client is the right-most hop of the forwarding header that no trusted proxy
// wrote (each proxy appends the address it received from, so a hop left of an
// untrusted one may be made up by whoever sent it). A request from any other peer
// is judged by the peer's address whatever it says it forwards.
//
// Failures are counted per group of addresses that one party holds as easily as
// one address: IPv4 by address, IPv6 by its /64 (the smallest network a site is
// given), and every loopback address (127/8 and ::1) as one, since any local
// process may bind any of them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zx8tool {

// An IPv4 or IPv6 address as 16 bytes (IPv4 as IPv4-mapped IPv6).
struct IpAddress {
    uint8_t bytes[16] = {};
    bool IsV4() const;
    bool IsLoopback() const;
    // Text that names one address whatever its spelling; IPv4 as a.b.c.d.
    std::string Text() const;
};
// A numeric address, also [v6], an IPv6 zone (dropped) and IPv4-mapped IPv6;
// none for anything else (names, ports, "unknown").
std::optional<IpAddress> ParseIpAddress(std::string_view text);

// The back-off's key for the client's address: the loopback group, the IPv6 /64,
// the IPv4 address, or the text as it is when it is no address.
std::string AddressGroup(std::string_view client);

// ADDR or ADDR/BITS: one proxy, or a network of them.
struct ProxyNetwork {
    IpAddress address;
    int bits = 128;  // of the 16-byte form: an IPv4 /24 is 120
    bool Holds(const IpAddress& address) const;
};
// Nothing for a text that is neither.
std::optional<ProxyNetwork> ParseProxyNetwork(std::string_view text);

enum class ForwardedHeader { XForwardedFor, Forwarded };

class TrustedProxies {
public:
    TrustedProxies() = default;
    TrustedProxies(std::vector<ProxyNetwork> proxies, ForwardedHeader header);
    bool Empty() const { return proxies.empty(); }
    ForwardedHeader Header() const { return header; }
    // The header's name, as a request carries it.
    const char* HeaderName() const;

    // The client of a request from peer that carries these values of the
    // forwarding header, in order. A hop that is no address (the proxy did not
    // know it) leaves the client at the last trusted proxy.
    std::string ClientOf(std::string_view peer, const std::vector<std::string_view>& values) const;
    // The same from a request's headers, byte for byte and in order.
    using Headers = std::vector<std::pair<std::string_view, std::string_view>>;
    std::string ClientOf(std::string_view peer, const Headers& headers) const;

private:
    bool Trusted(const IpAddress& address) const;
    std::vector<ProxyNetwork> proxies;
    ForwardedHeader header = ForwardedHeader::XForwardedFor;
};

}  // namespace zx8tool
