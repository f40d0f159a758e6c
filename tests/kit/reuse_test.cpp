// The facades reuse each exchange's state and host objects: never while an exchange
// still runs with them or anyone still holds them, and from many threads at once.

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>
#include <vector>

#include "host/client.h"
#include "host/detail/slot_pool.h"
#include "host/provisioning.h"
#include "host/server.h"
#include "memory_store.h"
#include "shared/loaded_module_test.h"

namespace kittest {
namespace {

using namespace zx8::host;
using Mode = MemoryStore::Mode;

class ReuseTest : public zx8::testing::LoadedModuleTest {
protected:
    void SetUp() override
    {
        LoadedModuleTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(Provisioning(Loaded(), {"Media", store}).SetPassword("alice", "secret"));
        ASSERT_TRUE(Provisioning(Loaded(), {"Media", store}).SetPassword("bob", "hunter2"));
    }
    void TearDown() override { store->JoinThreads(); }

    ServerOptions Options() const
    {
        ServerOptions options;
        options.realm = "Media";
        options.store = store;
        // These tests verify one answer again on purpose: single use is not theirs to check.
        options.hostChecksNonces = true;
        return options;
    }
    static std::string AnswerFor(const Server& server, const Client& client, const char* user, const char* password)
    {
        return client
            .Answer(server.Challenge().value, CredentialsCallback([user, password](const Prompt&) {
                        return std::optional<Credentials>({user, password});
                    }))
            .authorization;
    }

    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
};

TEST_F(ReuseTest, ExchangesStillWaitingForTheStoreKeepTheirOwnObjects)
{
    const Server server(Loaded(), Options());
    const Client client(Loaded(), {});
    const std::string answers[] = {AnswerFor(server, client, "alice", "secret"),
                                   AnswerFor(server, client, "alice", "wrong"),
                                   AnswerFor(server, client, "bob", "hunter2")};
    const Verdict expected[] = {Verdict::Verified, Verdict::Refused, Verdict::Verified};
    store->SetMode(Mode::Held);
    std::vector<std::promise<Verification>> done(std::size(answers));
    for (size_t i = 0; i < std::size(answers); ++i)
        server.VerifyLater(answers[i], [&done, i](Verification v) { done[i].set_value(std::move(v)); });
    ASSERT_EQ(store->HeldCount(), std::size(answers));
    // Exchanges that end at once run meanwhile, beside the waiting ones.
    EXPECT_TRUE(server.Challenge().status);
    store->SetMode(Mode::Now);
    EXPECT_EQ(server.Verify(answers[2]).user, "bob");
    std::thread([this] { store->ReleaseHeld(); }).join();
    for (size_t i = 0; i < std::size(answers); ++i) {
        const Verification v = done[i].get_future().get();
        EXPECT_EQ(v.verdict, expected[i]) << i << ": " << v.detail;
        EXPECT_EQ(v.user, expected[i] == Verdict::Verified ? (i == 0 ? "alice" : "bob") : "") << i;
    }
}

// A store may keep a completion after answering it. Its lookup is not reused while it
// is kept: dropping it later must not reach the exchange that runs by then.
TEST_F(ReuseTest, ACompletionKeptAfterItsAnswerNeverReachesALaterExchange)
{
    const Server server(Loaded(), Options());
    const std::string answer = AnswerFor(server, Client(Loaded(), {}), "alice", "secret");
    store->SetMode(Mode::Keep);
    ASSERT_EQ(server.Verify(answer).verdict, Verdict::Verified);
    store->SetMode(Mode::Held);
    std::promise<Verification> later;
    server.VerifyLater(answer, [&later](Verification v) { later.set_value(std::move(v)); });
    ASSERT_EQ(store->HeldCount(), 1u);
    store->DropKept();
    store->ReleaseHeld();
    const Verification v = later.get_future().get();
    EXPECT_EQ(v.verdict, Verdict::Verified) << v.detail;
}

TEST_F(ReuseTest, ManyThreadsShareOneServerAndOneClient)
{
    for (Mode mode : {Mode::Now, Mode::Thread}) {
        store->SetMode(mode);
        {
            const Server server(Loaded(), Options());
            const Client client(Loaded(), {});
            std::vector<std::thread> threads;
            std::vector<int> wrongVerdicts(4, 0);
            for (int t = 0; t < 4; ++t) {
                threads.emplace_back([&, t] {
                    for (int i = 0; i < 25; ++i) {
                        const bool right = i % 5 != 0;
                        const char* user = t % 2 == 0 ? "alice" : "bob";
                        const char* password = right ? (t % 2 == 0 ? "secret" : "hunter2") : "wrong";
                        const Verification v = server.Verify(AnswerFor(server, client, user, password));
                        const bool ok = right ? v.verdict == Verdict::Verified && v.user == user
                                              : v.verdict == Verdict::Refused && v.user.empty();
                        if (!ok) ++wrongVerdicts[t];
                    }
                });
            }
            for (std::thread& t : threads) t.join();
            store->JoinThreads();
            EXPECT_EQ(wrongVerdicts, std::vector<int>(4, 0)) << static_cast<int>(mode);
        }
        // The facades and every object they kept are gone: only this test holds the store.
        EXPECT_EQ(store.use_count(), 1);
    }
}

// Challenges reuse authenticators: never one that two threads hold at once, and
// never one whose nonce carries over.
TEST_F(ReuseTest, ChallengesFromManyThreadsBesideVerificationsEachGetTheirOwnNonce)
{
    const Server server(Loaded(), Options());
    const Client client(Loaded(), {});
    const std::string answer = AnswerFor(server, client, "alice", "secret");
    std::vector<std::vector<std::string>> challenges(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < challenges.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                challenges[t].push_back(server.Challenge().value);
                // A verified answer between challenges leaves them challenges.
                if (i % 10 == 0 && server.Verify(answer).verdict != Verdict::Verified) challenges[t].push_back("");
            }
        });
    }
    for (std::thread& t : threads) t.join();
    std::set<std::string> distinct;
    for (const std::vector<std::string>& mine : challenges) {
        for (const std::string& c : mine) {
            EXPECT_EQ(c.rfind("ZX8 realm=\"Media\", nonce=\"", 0), 0u) << c;
            distinct.insert(c);
        }
    }
    EXPECT_EQ(distinct.size(), 4u * 50u);
}

// An object that serves one exchange only costs the kit a fresh one, never a
// failed challenge.
TEST(ChallengeReuse, AModuleWhoseObjectsRefuseASecondExchangeStillChallengesEveryTime)
{
    const Module module = Module::Load(ZX8_ONE_EXCHANGE_EACH_MODULE);
    ASSERT_TRUE(module) << module.Message();
    ServerOptions options;
    options.realm = "Media";
    const Server server(module, options);
    for (int i = 0; i < 3; ++i) {
        const ChallengeResult c = server.Challenge();
        EXPECT_TRUE(c.status) << i << ": " << c.status.Text();
        EXPECT_EQ(c.value.rfind("ZX8 realm=\"Media\", nonce=\"", 0), 0u) << c.value;
    }
}

TEST(SlotPool, AParkedSlotIsHandedOutOnlyOnceNothingElseHoldsIt)
{
    detail::SlotPool<int> pool;
    auto first = std::make_shared<int>(1);
    auto stillHeld = std::make_shared<int>(2);
    std::shared_ptr<int> holder = stillHeld;
    pool.Park(first);
    pool.Park(std::move(stillHeld));
    first.reset();
    std::shared_ptr<int> taken = pool.Take();  // the latest is passed over while held
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, 1);
    EXPECT_FALSE(pool.Take());
    holder.reset();
    taken = pool.Take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, 2);
}

}  // namespace
}  // namespace kittest
