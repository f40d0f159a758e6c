// The next challenge through the kit: the Server's fresh challenge, offered in a
// successful answer, is answered by the Client as it is and verified once; what
// NextChallenges keeps is per server, handed out once, and dropped when an
// answer offers none or something else than one ZX8 challenge.

#include <gtest/gtest.h>

#include "host/next_challenge.h"
#include "kit_fixture.h"

namespace kittest {
namespace {

using namespace zx8::host;

TEST(NextChallenge, AnOfferedChallengeIsAnsweredAtOnceAndOnlyOnce)
{
    const Server server(RealModule(), MediaOptions(StoreWithAlice()));
    const Client client(RealModule(), {});
    NextChallenges next;
    const std::string origin = "https://media.example:443";
    const std::string offered = server.Challenge().value;
    next.Offered(origin, {offered});

    const std::optional<std::string> taken = next.Take(origin);
    ASSERT_TRUE(taken);
    EXPECT_FALSE(next.Take(origin)) << "handed out twice";
    const ClientAnswer answer = client.Answer(*taken, Give("alice", "secret"));
    ASSERT_TRUE(answer.Answered()) << answer.detail;
    EXPECT_EQ(server.Verify(answer.authorization).verdict, Verdict::Verified);
    EXPECT_EQ(server.Verify(answer.authorization).verdict, Verdict::Refused) << "a replay";
}

TEST(NextChallenge, WhatIsKeptIsPerServerAndDroppedWhenNoneOrAnotherIsOffered)
{
    NextChallenges next;
    const std::string zx8 = "ZX8 realm=\"Media\", nonce=\"11223344556\"";
    const struct {
        const char* label;
        std::vector<std::string_view> values;
    } dropped[] = {
        {"none", {}},
        {"two", {zx8, zx8}},
        {"another scheme", {"Basic realm=\"Media\""}},
    };
    for (const auto& c : dropped) {
        next.Offered("http://a:80", {zx8});
        next.Offered("http://b:80", {zx8});
        next.Offered("http://a:80", c.values);
        EXPECT_FALSE(next.Take("http://a:80")) << c.label;
        EXPECT_EQ(next.Take("http://b:80").value_or(""), zx8) << c.label;
    }
}

}  // namespace
}  // namespace kittest
