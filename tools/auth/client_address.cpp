/*
 * Finds the address a request is to be judged by, and the group its failures are counted under.
 * Every address is brought into one 16-byte form, so IPv4, mapped IPv4 and IPv6 are compared by
 * the same code. TrustedProxies starts at the peer and walks the forwarding header from its right
 * end for as long as each hop is itself a trusted proxy. Text that is no address stops that walk
 * or, as a client, stands for itself as its own group.
 */
#include "tools/auth/client_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace zx8tool {

namespace {

// The first 12 bytes of an IPv4-mapped IPv6 address; the IPv4 address fills the last four.
constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
constexpr std::string_view kLoopbackGroup = "loopback";

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The pieces of a header value between commas, commas in quotes left alone.
void SplitList(std::string_view value, std::vector<std::string_view>& out)
{
    // An unclosed quote keeps the rest of the value in one piece.
    bool quoted = false;
    size_t start = 0;
    // Runs one step past the end so the last piece is pushed as well. Empty pieces are kept:
    // "a,,b" gives three, and an empty value gives one.
    for (size_t i = 0; i <= value.size(); ++i) {
        if (i < value.size() && value[i] == '"') quoted = !quoted;
        if (i == value.size() || (value[i] == ',' && !quoted)) {
            out.push_back(Trimmed(value.substr(start, i - start)));
            start = i + 1;
        }
    }
}

bool SameLetters(std::string_view a, std::string_view b)
{
    // Setting bit 0x20 makes F (0x46) and f (0x66) equal. The sizes are compared first because
    // std::equal trusts b to be as long as a.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

// The for= value of one element of a Forwarded header, quotes taken off.
std::string_view ForwardedFor(std::string_view element)
{
    while (!element.empty()) {
        // Without a semicolon, end is npos and substr takes all that is left; the loop then stops
        // after this pair.
        const size_t end = element.find(';');
        const std::string_view pair = Trimmed(element.substr(0, end));
        const size_t equals = pair.find('=');
        if (equals != std::string_view::npos && SameLetters(Trimmed(pair.substr(0, equals)), "for")) {
            std::string_view value = Trimmed(pair.substr(equals + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return value;
        }
        if (end == std::string_view::npos) break;
        element.remove_prefix(end + 1);
    }
    // An element without for= gives an empty text, which parses as no address and so ends the walk
    // in ClientOf.
    return {};
}

// A hop as proxies write it: an address, [v6]:port or v4:port.
std::optional<IpAddress> HopAddress(std::string_view hop)
{
    // Brackets mark where the IPv6 address ends, so the port's colon is not mistaken for part of
    // it. After the bracket only nothing or a colon may follow; the port itself is not looked at.
    if (!hop.empty() && hop.front() == '[') {
        const size_t close = hop.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view rest = hop.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return std::nullopt;
        return ParseIpAddress(hop.substr(1, close - 1));
    }
    // Exactly one colon means v4:port, since an IPv6 address has at least two. With two or more,
    // the whole hop is parsed as an address.
    const size_t colon = hop.find(':');
    if (colon != std::string_view::npos && hop.find(':', colon + 1) == std::string_view::npos)
        return ParseIpAddress(hop.substr(0, colon));
    return ParseIpAddress(hop);
}

}  // namespace

bool IpAddress::IsV4() const { return std::memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) == 0; }

bool IpAddress::IsLoopback() const
{
    // IPv4 is settled first: its first octet is byte 12, and all of 127/8 counts.
    if (IsV4()) return bytes[12] == 127;
    static constexpr uint8_t kOne[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(bytes, kOne, sizeof kOne) == 0;
}

std::string IpAddress::Text() const
{
    // Zeroed, so the text is empty should inet_ntop fail; the size fits both families.
    char text[INET6_ADDRSTRLEN] = {};
    if (IsV4())
        ::inet_ntop(AF_INET, bytes + 12, text, sizeof text);
    else
        ::inet_ntop(AF_INET6, bytes, text, sizeof text);
    return text;
}

std::optional<IpAddress> ParseIpAddress(std::string_view text)
{
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    // Cuts off a zone such as %eth0; without a percent sign find gives npos and the text stays
    // whole.
    text = text.substr(0, text.find('%'));
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    // inet_pton needs a NUL-terminated string, which a view does not promise.
    const std::string nul(text);
    IpAddress address;
    // The four bytes go to the end and the prefix before them, so a dotted address and its
    // IPv4-mapped spelling become the same 16 bytes.
    if (::inet_pton(AF_INET, nul.c_str(), address.bytes + 12) == 1) {
        std::memcpy(address.bytes, kMappedPrefix, sizeof kMappedPrefix);
        return address;
    }
    if (::inet_pton(AF_INET6, nul.c_str(), address.bytes) == 1) return address;
    return std::nullopt;
}

std::string AddressGroup(std::string_view client)
{
    const std::optional<IpAddress> address = ParseIpAddress(client);
    if (!address) return std::string(client);
    // Before the IPv4 case, or each address of 127/8 would be a group of its own.
    if (address->IsLoopback()) return std::string(kLoopbackGroup);
    if (address->IsV4()) return address->Text();
    IpAddress network = *address;
    // Clears the last 8 bytes, the lower 64 bits, so all hosts of one /64 get the same text.
    std::fill(network.bytes + 8, network.bytes + 16, uint8_t{0});
    return network.Text() + "/64";
}

bool ProxyNetwork::Holds(const IpAddress& other) const
{
    // Whole bytes are compared first, then the bits left over. With 100 bits that is 12 bytes and
    // the top 4 bits of the next, mask 0xF0.
    const int whole = bits / 8;
    if (std::memcmp(address.bytes, other.bytes, static_cast<size_t>(whole)) != 0) return false;
    const int rest = bits % 8;
    // Needed as well as quick: with 128 bits, whole is 16 and bytes[16] would lie past the end.
    if (rest == 0) return true;
    const auto mask = static_cast<uint8_t>(0xFF << (8 - rest));
    return (address.bytes[whole] & mask) == (other.bytes[whole] & mask);
}

std::optional<ProxyNetwork> ParseProxyNetwork(std::string_view text)
{
    const size_t slash = text.find('/');
    const std::optional<IpAddress> address = ParseIpAddress(text.substr(0, slash));
    if (!address) return std::nullopt;
    ProxyNetwork network;
    network.address = *address;
    // No slash means a single host: bits keeps its default of 128.
    if (slash == std::string_view::npos) return network;
    const std::string_view digits = text.substr(slash + 1);
    int bits = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
    const int most = address->IsV4() ? 32 : 128;
    // The number must fill the whole text after the slash: "24x", "-1" and an empty one are
    // rejected, as is 33 for IPv4.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() || bits < 0 || bits > most)
        return std::nullopt;
    // The prefix takes the first 96 bits, so an IPv4 /24 becomes 120. Even an IPv4 /0 still
    // compares the prefix and holds no native IPv6 address.
    network.bits = address->IsV4() ? 96 + bits : bits;
    return network;
}

TrustedProxies::TrustedProxies(std::vector<ProxyNetwork> proxies, ForwardedHeader header)
    : proxies(std::move(proxies)), header(header)
{
}

const char* TrustedProxies::HeaderName() const
{
    return header == ForwardedHeader::Forwarded ? "Forwarded" : "X-Forwarded-For";
}

bool TrustedProxies::Trusted(const IpAddress& address) const
{
    return std::any_of(proxies.begin(), proxies.end(), [&](const ProxyNetwork& p) { return p.Holds(address); });
}

std::string TrustedProxies::ClientOf(std::string_view peer, const std::vector<std::string_view>& values) const
{
    const std::optional<IpAddress> from = ParseIpAddress(peer);
    // A peer that is not a trusted proxy may write whatever it likes in the header, so the header
    // is not read at all.
    if (!from || !Trusted(*from)) return std::string(peer);
    std::vector<std::string_view> hops;
    // Several header lines are joined in order into one list, so its last hop is the one written
    // nearest to this server.
    for (std::string_view value : values) SplitList(value, hops);
    std::string client(peer);
    // With peer P2 and hops "C, P1", where P1 and P2 are trusted, P1 is taken and passed, then C
    // is taken and ends the walk. If every hop is trusted, the left-most one is the client.
    for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
        const std::optional<IpAddress> address =
            HopAddress(header == ForwardedHeader::Forwarded ? ForwardedFor(*hop) : *hop);
        if (!address) break;  // the proxy did not know: the client stays the proxy
        client = address->Text();
        if (!Trusted(*address)) break;
    }
    return client;
}

std::string TrustedProxies::ClientOf(std::string_view peer, const Headers& headers) const
{
    // The result would be the same without this, as no peer is trusted then; it spares the search
    // through the headers.
    if (proxies.empty()) return std::string(peer);
    std::vector<std::string_view> values;
    for (const auto& [name, value] : headers)
        if (SameLetters(name, HeaderName())) values.push_back(value);
    return ClientOf(peer, values);
}

}  // namespace zx8tool
