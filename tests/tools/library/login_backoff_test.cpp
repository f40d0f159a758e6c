// The login back-off and the client addresses it counts by, with the clock in the test's hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/auth/client_address.h"
#include "tools/auth/login_backoff.h"

namespace zx8tool {
namespace {

// Takes one address and user through the life of a wait: free failures, growth, the ceiling, a
// login that clears it, and forgetting. The times are passed in, so nothing sleeps. The steps
// build on the counts left by the ones before, so moving or adding a failure changes what the
// later checks must expect.
TEST(LoginBackoff, FiveFreeFailuresThenADoublingWait)
{
    LoginBackoff backoff;
    const auto start = LoginBackoff::Clock::now();
    using std::chrono::seconds;
    const auto none = LoginBackoff::Clock::duration::zero();
    // The wait is asked before the failure is recorded, so the last free attempt must still go
    // through at once; the failure after it starts the first wait.
    for (int i = 0; i < LoginBackoff::kFreeFailures; ++i) {
        EXPECT_EQ(backoff.WaitFor("10.0.0.1", "alice", start).time, none) << i;
        backoff.Failed("10.0.0.1", "alice", start);
    }
    EXPECT_EQ(backoff.WaitFor("10.0.0.1", "alice", start).time, seconds(1));
    EXPECT_EQ(backoff.WaitFor("10.0.0.1", "alice", start).scope, LoginBackoff::Scope::UserFromGroup);
    // Another user from there, and the same user from elsewhere, are not held back yet.
    EXPECT_EQ(backoff.WaitFor("10.0.0.1", "bob", start).time, none);
    // Five failures use up what alice has from one address, but not the larger allowance on her
    // name alone, so a second address is still free.
    EXPECT_EQ(backoff.WaitFor("10.0.0.2", "alice", start).time, none);
    // One failure past the free ones doubles the wait from 1 to 2 seconds, counted from this
    // failure and not from the first.
    backoff.Failed("10.0.0.1", "alice", start + seconds(1));
    EXPECT_EQ(backoff.WaitFor("10.0.0.1", "alice", start + seconds(1)).time, seconds(2));
    // Doubling 2 seconds twenty more times would give 2097152 seconds; the ceiling has to hold
    // instead.
    for (int i = 0; i < 20; ++i) backoff.Failed("10.0.0.1", "alice", start + seconds(2));
    EXPECT_EQ(backoff.WaitFor("10.0.0.1", "alice", start + seconds(2)).time, LoginBackoff::kLongestWait);
    backoff.Succeeded("10.0.0.1", "alice", start + seconds(2));
    // Alice's own count from there is cleared, and where she logged in the 26 failures
    // no longer hold her back; elsewhere they do.
    EXPECT_EQ(backoff.WaitFor("10.0.0.1", "alice", start + seconds(2)).time, none);
    // The count on her name outlives the login: 5 + 1 + 20 failures still stand, so an address
    // without failures of its own meets the User scope.
    EXPECT_EQ(backoff.WaitFor("10.0.0.9", "alice", start + seconds(2)).scope, LoginBackoff::Scope::User);
    // Failures long ago start the count afresh.
    for (int i = 0; i < LoginBackoff::kFreeFailures; ++i) backoff.Failed("10.0.0.3", "carol", start);
    // If the earlier failures still counted, this one would bring a wait of 2 seconds. The gap is
    // exactly kForgetAfter, so the limit itself already counts as long ago.
    backoff.Failed("10.0.0.3", "carol", start + LoginBackoff::kForgetAfter);
    EXPECT_EQ(backoff.WaitFor("10.0.0.3", "carol", start + LoginBackoff::kForgetAfter).time, none);
}

// Many addresses against one user, one address against many users, and the
// addresses one party holds as easily as one: each is slowed down.
TEST(LoginBackoff, NeitherManyAddressesNorManyUsersEscapeIt)
{
    const auto start = LoginBackoff::Clock::now();
    // Address and user are functions of the attempt number, so either side can vary while the
    // other stays put. The scope tells which count must run out first.
    struct Case {
        const char* what;
        std::function<std::string(int)> address;
        std::function<std::string(int)> user;
        int freeFailures;
        LoginBackoff::Scope scope;
    };
    // With "user" this gives user0, user1 and so on, while the helper below ignores the number.
    // Both keep only the pointer, which is enough because they are given string literals.
    const auto n = [](const char* prefix) { return [prefix](int i) { return prefix + std::to_string(i); }; };
    const auto same = [](const char* text) { return [text](int) { return std::string(text); }; };
    const Case cases[] = {
        {"127/8 is one host", n("127.0.0."), same("alice"), LoginBackoff::kFreeFailures,
         LoginBackoff::Scope::UserFromGroup},
        {"loopback in both families", [](int i) { return i % 2 ? "::1" : "127.1.2." + std::to_string(i); },
         same("alice"), LoginBackoff::kFreeFailures, LoginBackoff::Scope::UserFromGroup},
        {"one IPv6 /64", [](int i) { return "2001:db8:1:2::" + std::to_string(i + 1); }, same("alice"),
         LoginBackoff::kFreeFailures, LoginBackoff::Scope::UserFromGroup},
        {"IPv4 mapped into IPv6", [](int i) { return i % 2 ? "::ffff:192.0.2.7" : "192.0.2.7"; }, same("alice"),
         LoginBackoff::kFreeFailures, LoginBackoff::Scope::UserFromGroup},
        {"one user from many networks", n("198.51.100."), same("alice"), LoginBackoff::kFreeUserFailures,
         LoginBackoff::Scope::User},
        {"many users from one address", same("192.0.2.9"), n("user"), LoginBackoff::kFreeGroupFailures,
         LoginBackoff::Scope::Group},
    };
    for (const Case& c : cases) {
        // A new object for each case: most cases use alice, and her failures would otherwise add
        // up from one case to the next.
        LoginBackoff backoff;
        for (int i = 0; i < c.freeFailures; ++i) {
            EXPECT_EQ(backoff.WaitFor(c.address(i), c.user(i), start).time, LoginBackoff::Clock::duration::zero())
                << c.what << " " << i;
            backoff.Failed(c.address(i), c.user(i), start);
        }
        const LoginBackoff::Wait wait = backoff.WaitFor(c.address(7), c.user(7), start);
        EXPECT_EQ(wait.time, std::chrono::seconds(1)) << c.what;
        EXPECT_EQ(wait.scope, c.scope) << c.what;
    }
    // Distinct networks and users each keep their own counts.
    LoginBackoff backoff;
    // The allowance is used up for alice from one /64; the neighbouring /64 and an IPv4 address
    // must not inherit it.
    for (int i = 0; i < LoginBackoff::kFreeFailures; ++i) backoff.Failed("2001:db8:1:2::1", "alice", start);
    EXPECT_EQ(backoff.WaitFor("2001:db8:1:3::1", "alice", start).time, LoginBackoff::Clock::duration::zero());
    EXPECT_EQ(backoff.WaitFor("192.0.2.1", "alice", start).time, LoginBackoff::Clock::duration::zero());
}

TEST(LoginBackoff, ItKeepsAtMostItsRecordsUnderAFloodOfAddresses)
{
    const auto start = LoginBackoff::Clock::now();
    // A small limit, so that the flood below exceeds it many times over and records have to be
    // dropped.
    LoginBackoff backoff(1000);
    // The one being held back keeps failing, so it is never the one that failed longest ago.
    for (int i = 0; i < LoginBackoff::kFreeFailures; ++i) backoff.Failed("192.0.2.1", "alice", start);
    for (int i = 0; i < 100000; ++i) {
        // Spreads the number over the last three octets, so no address repeats: 70000 becomes
        // 10.1.17.112.
        const std::string address =
            "10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255);
        backoff.Failed(address, "u" + std::to_string(i), start + std::chrono::milliseconds(i));
        // Between two of these failures lie 97 from the flood. Even with a record in each of the
        // three scopes that is 291 new records, well below 1000, so alice's are renewed before
        // their turn to be dropped comes.
        if (i % 97 == 0) backoff.Failed("192.0.2.1", "alice", start + std::chrono::milliseconds(i));
    }
    EXPECT_LE(backoff.Records(), 1000u);
    // Her last failure is at 99910 ms, the largest multiple of 97 in the loop, so 90 ms later the
    // wait must still be running.
    EXPECT_GT(backoff.WaitFor("192.0.2.1", "alice", start + std::chrono::milliseconds(100000)).time,
              LoginBackoff::Clock::duration::zero());
    // The flood itself was forgotten oldest first.
    EXPECT_EQ(backoff.WaitFor("10.0.0.0", "u0", start).time, LoginBackoff::Clock::duration::zero());
}

TEST(ClientAddress, GroupsAndTheClientBehindTrustedProxies)
{
    // Loopback in either family is one group, a mapped IPv4 address joins its plain form, and
    // other IPv6 addresses are cut to their first four groups, in lower case and without the zone.
    // Text that is no address stands for itself.
    const std::pair<const char*, const char*> groups[] = {
        {"127.0.0.1", "loopback"},
        {"127.200.3.4", "loopback"},
        {"::1", "loopback"},
        {"::ffff:127.0.0.9", "loopback"},
        {"192.0.2.1", "192.0.2.1"},
        {"::ffff:192.0.2.1", "192.0.2.1"},
        {"2001:db8:0:7:a:b:c:d", "2001:db8:0:7::/64"},
        {"2001:DB8:0:7::1%eth0", "2001:db8:0:7::/64"},
        {"?", "?"},
    };
    for (const auto& [address, group] : groups) EXPECT_EQ(AddressGroup(address), group) << address;

    // Uses EXPECT and a check of its own, because ASSERT returns without a value and cannot be
    // used in a lambda that returns one.
    const auto proxies = [](std::vector<const char*> list, ForwardedHeader header) {
        std::vector<ProxyNetwork> networks;
        for (const char* text : list) {
            const std::optional<ProxyNetwork> network = ParseProxyNetwork(text);
            EXPECT_TRUE(network) << text;
            if (network) networks.push_back(*network);
        }
        return TrustedProxies(std::move(networks), header);
    };
    const TrustedProxies xff = proxies({"127.0.0.1", "10.1.0.0/16", "2001:db8::/32"}, ForwardedHeader::XForwardedFor);
    const TrustedProxies fwd = proxies({"127.0.0.1"}, ForwardedHeader::Forwarded);
    struct Case {
        const TrustedProxies* proxies;
        const char* peer;
        // One entry for each header line, in the order received; a line may itself list several
        // hops.
        std::vector<std::string_view> values;
        const char* client;
    };
    const Case cases[] = {
        {&xff, "127.0.0.1", {"192.0.2.7"}, "192.0.2.7"},
        // What the client wrote itself lies left of the hop the proxy added.
        {&xff, "127.0.0.1", {"203.0.113.1, 192.0.2.7"}, "192.0.2.7"},
        {&xff, "127.0.0.1", {"203.0.113.1", "192.0.2.7, 10.1.2.3"}, "192.0.2.7"},
        {&xff, "127.0.0.1", {"[2001:db9::5]:4711"}, "2001:db9::5"},
        {&xff, "127.0.0.1", {"192.0.2.7:80"}, "192.0.2.7"},
        {&xff, "127.0.0.1", {"10.1.9.9"}, "10.1.9.9"},  // every hop trusted: the left-most
        {&xff, "127.0.0.1", {"192.0.2.7, unknown"}, "127.0.0.1"},
        {&xff, "127.0.0.1", {}, "127.0.0.1"},
        // A peer that is no trusted proxy is the client whatever it says.
        {&xff, "127.0.0.2", {"192.0.2.7"}, "127.0.0.2"},
        {&xff, "10.2.0.1", {"192.0.2.7"}, "10.2.0.1"},
        {&fwd, "127.0.0.1", {"for=192.0.2.60;proto=http;by=203.0.113.43"}, "192.0.2.60"},
        {&fwd, "127.0.0.1", {"for=198.51.100.1, For=\"[2001:db8:cafe::17]:4711\""}, "2001:db8:cafe::17"},
        {&fwd, "127.0.0.1", {"for=_hidden"}, "127.0.0.1"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.proxies->ClientOf(c.peer, c.values), c.client) << c.peer;
    // A host name is refused, and so is a prefix that is missing after the slash, not a number, or
    // longer than the address: 33 for IPv4, 129 for IPv6.
    for (const char* bad : {"", "proxy.example", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/x", "::/129"})
        EXPECT_FALSE(ParseProxyNetwork(bad)) << bad;
}

}  // namespace
}  // namespace zx8tool
