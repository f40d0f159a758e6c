// Whose address a failed login counts against: a forwarding header is believed
// only from a configured proxy, and then only its last entry (the one that proxy
// wrote); anything unreadable falls back to the peer.

#include <gtest/gtest.h>

#include "tools/common/tool_error.h"
#include "tools/server/trusted_proxies.h"

namespace zx8tool {
namespace {

TEST(TrustedProxies, TheHeaderCountsOnlyFromATrustedPeerAndOnlyItsLastEntry)
{
    const TrustedProxies proxies({"127.0.0.1", "::1"});
    const struct {
        const char* peer;
        std::vector<std::string_view> forwarded;
        const char* client;
    } cases[] = {
        {"127.0.0.1", {"203.0.113.7"}, "203.0.113.7"},
        {"127.0.0.1", {"198.51.100.1, 203.0.113.7"}, "203.0.113.7"},  // the client's own claim comes first
        {"127.0.0.1", {"198.51.100.1", " 203.0.113.7 "}, "203.0.113.7"},
        {"0:0:0:0:0:0:0:1", {"2001:DB8::5"}, "2001:db8::5"},
        {"127.0.0.1", {"unknown"}, "127.0.0.1"},
        {"127.0.0.1", {}, "127.0.0.1"},
        {"192.0.2.9", {"203.0.113.7"}, "192.0.2.9"},  // not a proxy of ours: any address could be claimed
    };
    for (const auto& c : cases) EXPECT_EQ(proxies.ClientOf(c.peer, c.forwarded), c.client) << c.peer;
    EXPECT_EQ(TrustedProxies({}).ClientOf("127.0.0.1", {"203.0.113.7"}), "127.0.0.1");
}

TEST(TrustedProxies, OnlyAddressesAreTaken)
{
    for (const char* given : {"localhost", "10.0.0.0/8", "", "1.2.3"}) {
        try {
            TrustedProxies proxies({given});
            ADD_FAILURE() << given << " was taken";
        } catch (const ToolError& e) {
            EXPECT_EQ(e.code, kUsage) << given;
        }
    }
}

}  // namespace
}  // namespace zx8tool
