// Single use without the host writing anything: the Server's default nonces carry
// their issue time and a used-nonce set remembers each answered one until it
// expires. A replay, an expired answer, a set that cannot answer and a module or
// source that cannot tell a nonce are each told as what they are.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "host/timed_nonces.h"
#include "host/used_nonces.h"
#include "kit_fixture.h"

namespace kittest {
namespace {

using namespace zx8::host;

TEST(SingleUse, AReplayedAnswerIsRefusedByDefaultAcrossServersOfTheProcess)
{
    auto store = StoreWithAlice();
    const Server server(RealModule(), MediaOptions(store));
    const std::string answer = AnswerOf(server);
    const Verification first = server.Verify(answer);
    ASSERT_EQ(first.verdict, Verdict::Verified) << first.detail;
    ASSERT_TRUE(first.nonce);
    EXPECT_TRUE(TimedNonces::IssuedAt(*first.nonce)) << *first.nonce;

    // The same Authorization again, to this Server and to one made anew for it.
    for (const Server& again : {server, Server(RealModule(), MediaOptions(store))}) {
        const Verification replay = again.Verify(answer);
        EXPECT_EQ(replay.verdict, Verdict::Refused);
        EXPECT_EQ(replay.status, Status(kStaleNonce));
        EXPECT_TRUE(replay.user.empty());
        EXPECT_EQ(replay.challenge.rfind("ZX8 realm=\"Media\", nonce=\"", 0), 0u) << replay.challenge;
        EXPECT_NE(replay.detail.find("used already"), std::string::npos) << replay.detail;
    }
    // A fresh answer of the same user is served.
    EXPECT_EQ(server.Verify(AnswerOf(server)).verdict, Verdict::Verified);
}

TEST(SingleUse, UsedNoncesAreKeptPerUserSoAnotherUsersAnswerToTheSameNonceIsNoReplay)
{
    auto store = StoreWithAlice();
    zx8::host::Provisioning(RealModule(), {"Media", store}).SetPassword("bob", "builder");
    const Server server(RealModule(), MediaOptions(store));
    const std::string challenge = server.Challenge().value;
    const Client client(RealModule(), {});
    const std::string alice = client.Answer(challenge, Give("alice", "secret")).authorization;
    const std::string bob = client.Answer(challenge, Give("bob", "builder")).authorization;

    EXPECT_EQ(server.Verify(alice).verdict, Verdict::Verified);
    // bob's answer needs bob's password: the nonce alice spent is still his to answer once.
    const Verification bobs = server.Verify(bob);
    EXPECT_EQ(bobs.verdict, Verdict::Verified) << bobs.detail;
    EXPECT_EQ(bobs.user, "bob");
    for (const std::string& replay : {alice, bob}) {
        const Verification again = server.Verify(replay);
        EXPECT_EQ(again.verdict, Verdict::Refused);
        EXPECT_NE(again.detail.find("used already"), std::string::npos) << again.detail;
    }
}

TEST(SingleUse, AnAnswerIsAcceptedOnlyWithinItsLifetimeAndChallengesStoreNothing)
{
    std::atomic<int64_t> now{TimedNonces::kEpoch + 1000};
    WallClock clock = [&now] { return now.load(); };
    auto used = std::make_shared<MemoryUsedNonces>(MemoryUsedNonces::kDefaultCapacity, clock);
    ServerOptions options = MediaOptions(StoreWithAlice());
    options.nonces = std::make_shared<TimedNonces>(std::chrono::seconds(60), clock);
    options.usedNonces = used;
    const Server server(RealModule(), options);

    for (int i = 0; i < 100; ++i) ASSERT_TRUE(server.Challenge().status);
    EXPECT_EQ(used->Remembered(), 0u);

    const std::string late = AnswerOf(server);
    const std::string inTime = AnswerOf(server);
    now += 59;
    EXPECT_EQ(server.Verify(inTime).verdict, Verdict::Verified);
    EXPECT_EQ(used->Remembered(), 1u);
    now += 2;  // the lifetime counts whole: the second it was issued in, then 60 more
    const Verification expired = server.Verify(late);
    EXPECT_EQ(expired.verdict, Verdict::Refused);
    EXPECT_EQ(expired.status, Status(kStaleNonce));
    EXPECT_NE(expired.detail.find("expired"), std::string::npos) << expired.detail;
    // The used nonce is forgotten once it has expired.
    EXPECT_EQ(used->Remembered(), 0u);
}

TEST(TimedNonces, TheFormIsTheIssueTimeInTenDigitsThenAnUnpredictableNumber)
{
    TimedNonces nonces(std::chrono::seconds(300), [] { return TimedNonces::kEpoch + 42; });
    zx8::NoncePair pair{};
    ASSERT_TRUE(nonces.Next(pair));
    EXPECT_EQ(pair.first, 1000000042);
    const std::string text = NonceText(pair);
    EXPECT_EQ(text.substr(0, 10), "1000000042");
    EXPECT_EQ(TimedNonces::IssuedAt(text), TimedNonces::kEpoch + 42);
    const NonceCheck fresh = nonces.Examine(text);
    EXPECT_EQ(fresh.age, NonceAge::Fresh);
    EXPECT_EQ(fresh.expiresAt, TimedNonces::kEpoch + 343);

    // Anything else is not one of ours: what a peer cannot have been sent.
    struct Case {
        const char* nonce;
        NonceAge age;
    } const cases[] = {
        {"", NonceAge::NotOurs},
        {"1000000042", NonceAge::NotOurs},            // no random part
        {"100000004207", NonceAge::NotOurs},          // a leading zero
        {"1000000042-0", NonceAge::NotOurs},          // minus zero
        {"1000000042-2147483648", NonceAge::Fresh},   // the lowest random number
        {"10000000422147483648", NonceAge::NotOurs},  // past int32
        {"0999999999123", NonceAge::NotOurs},         // before the base
        {"1000000073123", NonceAge::Future},          // more than 30 s ahead of the clock
        {"1000000072123", NonceAge::Fresh},           // within the allowed skew
        {"0934223051220", NonceAge::NotOurs},         // a random source's pair
        {"1000000042 12", NonceAge::NotOurs},
    };
    for (const Case& c : cases) EXPECT_EQ(nonces.Examine(c.nonce).age, c.age) << c.nonce;
    const TimedNonces later(std::chrono::seconds(300), [] { return TimedNonces::kEpoch + 42 + 301; });
    EXPECT_EQ(later.Examine(text).age, NonceAge::Expired);
}

// At tens of thousands of logins a second one user must never draw one nonce
// twice: a random second number would repeat about a hundred times in a million.
TEST(TimedNonces, AMillionNoncesOfOneSecondAreAllDifferent)
{
    int64_t now = TimedNonces::kEpoch + 42;
    TimedNonces nonces(std::chrono::seconds(300), [&now] { return now; });
    std::vector<int32_t> numbers(1000000);
    for (int32_t& number : numbers) {
        zx8::NoncePair pair{};
        ASSERT_TRUE(nonces.Next(pair));
        ASSERT_EQ(pair.first, 1000000042);
        number = pair.second;
    }
    // Not a count: the first numbers are spread over the whole range.
    EXPECT_TRUE(std::any_of(numbers.begin(), numbers.begin() + 64, [](int32_t n) { return n < 0; }));
    EXPECT_TRUE(std::any_of(numbers.begin(), numbers.begin() + 64, [](int32_t n) { return n > (1 << 30); }));
    const std::vector<int32_t> firstOfSecond(numbers.begin(), numbers.begin() + 16);
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());

    // The next second, another process's sequence and a clock that stepped back
    // start elsewhere: a second's numbers cannot be told from another's.
    const auto firstSixteen = [](TimedNonces& source) {
        std::vector<int32_t> got(16);
        for (int32_t& number : got) {
            zx8::NoncePair pair{};
            EXPECT_TRUE(source.Next(pair));
            number = pair.second;
        }
        return got;
    };
    ++now;
    EXPECT_NE(firstSixteen(nonces), firstOfSecond);
    now = TimedNonces::kEpoch + 42;
    EXPECT_NE(firstSixteen(nonces), firstOfSecond);
    TimedNonces other(std::chrono::seconds(300), [&now] { return now; });
    EXPECT_NE(firstSixteen(other), firstOfSecond);
}

TEST(MemoryUsedNonces, ItHoldsAtMostItsCapacityAndForgetsWhatExpired)
{
    int64_t now = 100;
    MemoryUsedNonces used(3, [&now] { return now; });
    EXPECT_EQ(used.Mark("a", 110), UsedMark::Fresh);
    EXPECT_EQ(used.Mark("a", 110), UsedMark::AlreadyUsed);
    EXPECT_EQ(used.Mark("b", 120), UsedMark::Fresh);
    EXPECT_EQ(used.Mark("c", 120), UsedMark::Fresh);
    EXPECT_EQ(used.Mark("d", 120), UsedMark::Fault);        // full: never a replay let through
    EXPECT_EQ(used.Mark("a", 110), UsedMark::AlreadyUsed);  // full, but still known
    now = 110;
    EXPECT_EQ(used.Mark("d", 120), UsedMark::Fresh);  // a's room
    EXPECT_EQ(used.Remembered(), 3u);

    std::string told;
    used.Record("e", 130, RecordCompletion::Calling([&told](UsedMark mark, std::string_view why) {
                    told = std::string(UsedMarkName(mark)) + ": " + std::string(why);
                }));
    EXPECT_NE(told.find("fault: the used-nonce set in memory is full (3"), std::string::npos) << told;
}

// A used-nonce set that answers as the test says.
class ScriptedSet final : public UsedNonceSet {
public:
    enum class Mode { FreshLater, Used, Fault, Drop, Throw };
    explicit ScriptedSet(Mode mode) : mode(mode) {}
    ~ScriptedSet() override
    {
        if (later.joinable()) later.join();
    }
    void Record(std::string_view key, int64_t, RecordCompletion done) override
    {
        keys.emplace_back(key);
        switch (mode) {
            case Mode::FreshLater:
                later = std::thread([done = std::move(done)]() mutable { done.Fresh(); });
                return;
            case Mode::Used:
                return done.AlreadyUsed();
            case Mode::Fault:
                return done.Fault("the database is down");
            case Mode::Drop:
                return;
            case Mode::Throw:
                throw std::runtime_error("boom");
        }
    }
    Mode mode;
    std::vector<std::string> keys;
    std::thread later;
};

TEST(SingleUse, AHostsUsedNonceSetAnswersLaterOrFailsAndEachEndIsToldAsItIs)
{
    struct Case {
        ScriptedSet::Mode mode;
        Verdict verdict;
        zx8::Result status;
        const char* detail;
    } const cases[] = {
        {ScriptedSet::Mode::FreshLater, Verdict::Verified, zx8::S_OK, ""},
        {ScriptedSet::Mode::Used, Verdict::Refused, kStaleNonce, "used already"},
        {ScriptedSet::Mode::Fault, Verdict::Fault, kStoreFault, "could not answer: the database is down"},
        {ScriptedSet::Mode::Drop, Verdict::Fault, kStoreFault, "dropped a record unanswered"},
        {ScriptedSet::Mode::Throw, Verdict::Fault, kStoreFault, "Record threw"},
    };
    auto store = StoreWithAlice();
    for (const Case& c : cases) {
        auto set = std::make_shared<ScriptedSet>(c.mode);
        ServerOptions options = MediaOptions(store);
        options.usedNonces = set;
        const Server server(RealModule(), options);
        const Verification v = server.Verify(AnswerOf(server));
        const int mode = static_cast<int>(c.mode);
        EXPECT_EQ(v.verdict, c.verdict) << mode << ": " << v.detail;
        EXPECT_EQ(v.status, Status(c.status)) << mode << ": " << v.status.Text();
        EXPECT_NE(v.detail.find(c.detail), std::string::npos) << mode << ": " << v.detail;
        // Recorded with its user, as the reference host keys it.
        ASSERT_EQ(set->keys.size(), 1u);
        EXPECT_EQ(set->keys[0].rfind("5:alice1", 0), 0u) << set->keys[0];
        if (c.verdict == Verdict::Fault) {
            EXPECT_TRUE(v.challenge.empty());
        }
    }
}

TEST(SingleUse, WhatCannotTellItsNonceMakesTheVerificationAFaultNeverASkippedCheck)
{
    auto store = StoreWithAlice();
    // A nonce source that keeps no time, with no check of the host's own.
    ServerOptions random = MediaOptions(store);
    random.nonces = RandomNonces();
    const Server untimed(RealModule(), random);
    const Verification v = untimed.Verify(AnswerOf(untimed));
    EXPECT_EQ(v.verdict, Verdict::Fault);
    EXPECT_EQ(v.status, Status(zx8::E_NOTIMPL));
    EXPECT_NE(v.detail.find("cannot tell the age"), std::string::npos) << v.detail;

    // A module that does not tell which nonce it verified.
    const Module hiding = Module::Load(ZX8_HIDES_NONCE_MODULE);
    ASSERT_TRUE(hiding) << hiding.Message();
    EXPECT_FALSE(hiding.TellsVerifiedNonce());
    const Server blind(hiding, MediaOptions(store));
    const std::string answer = AnswerOf(blind);
    const Verification fault = blind.Verify(answer);
    EXPECT_EQ(fault.verdict, Verdict::Fault);
    EXPECT_EQ(fault.status, Status(zx8::E_NOINTERFACE));
    EXPECT_NE(fault.detail.find("does not tell which nonce"), std::string::npos) << fault.detail;
    EXPECT_EQ(blind.Verify(answer).verdict, Verdict::Fault);  // never accepted a second time either

    // A host that checks the nonce itself says so, and gets the verdict alone.
    ServerOptions own = MediaOptions(store);
    own.hostChecksNonces = true;
    const Verification hostChecked = Server(hiding, own).Verify(answer);
    EXPECT_EQ(hostChecked.verdict, Verdict::Verified) << hostChecked.detail;
    EXPECT_FALSE(hostChecked.nonce);
}

}  // namespace
}  // namespace kittest
