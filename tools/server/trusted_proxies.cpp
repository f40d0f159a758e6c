/*
 * Works out the client address of a request from its peer and its forwarding headers. Configured
 * proxies and peers both pass through NormalAddress, so plain text comparison is enough to match
 * them.
 */
#include "tools/server/trusted_proxies.h"

#include <arpa/inet.h>

#include <algorithm>

#include "tools/common/tool_error.h"

namespace zx8tool {

namespace {

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

// Parsing and printing again removes differences in spelling: "0:0:0:0:0:0:0:1" becomes "::1".
// Spaces and tabs around the address are dropped first.
std::string NormalAddress(std::string_view text)
{
    const std::string given(Trim(text));
    unsigned char bytes[16];
    char written[INET6_ADDRSTRLEN];
    if (::inet_pton(AF_INET, given.c_str(), bytes) == 1)
        return ::inet_ntop(AF_INET, bytes, written, sizeof written) ? written : "";
    if (::inet_pton(AF_INET6, given.c_str(), bytes) == 1)
        return ::inet_ntop(AF_INET6, bytes, written, sizeof written) ? written : "";
    return {};
}

TrustedProxies::TrustedProxies(const std::vector<std::string>& addresses)
{
    for (const std::string& address : addresses) {
        std::string normal = NormalAddress(address);
        if (normal.empty()) throw ToolError(kUsage, "--trusted-proxy " + address + ": not an IPv4 or IPv6 address");
        trusted.push_back(std::move(normal));
    }
}

std::string TrustedProxies::ClientOf(std::string_view peer, const std::vector<std::string_view>& forwardedFor) const
{
    const std::string from(peer);
    // A peer that is no address normalises to empty, which never matches because the constructor
    // refuses empty entries.
    if (forwardedFor.empty() || std::find(trusted.begin(), trusted.end(), NormalAddress(peer)) == trusted.end())
        return from;
    std::string_view last = forwardedFor.back();
    // From "a, b" only " b" is left; a value without a comma is used whole.
    const size_t comma = last.rfind(',');
    if (comma != std::string_view::npos) last.remove_prefix(comma + 1);
    std::string client = NormalAddress(last);
    // An entry that does not parse, such as a host name, falls back to the peer.
    return client.empty() ? from : client;
}

}  // namespace zx8tool
