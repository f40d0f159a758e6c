// Faults told as they are (a throwing lookup, a dropped completion, a store that
// answers twice, a deadline), never with S_OK; deadlines and cancels that end an
// exchange without a hang; completions handed to the host's executor.

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <thread>

#include "kit_fixture.h"

namespace kittest {
namespace {

using namespace zx8::host;
using Mode = MemoryStore::Mode;
using std::chrono::milliseconds;

class FaultTest : public ::testing::Test {
protected:
    void TearDown() override { store->JoinThreads(); }
    std::shared_ptr<MemoryStore> store = StoreWithAlice();
    Server server{RealModule(), MediaOptions(store)};
};

TEST_F(FaultTest, EachStoreFaultHasItsOwnDetailAndAFailingStatus)
{
    struct Case {
        Mode mode;
        Verdict verdict;
        zx8::Result status;
        const char* detail;
    } const cases[] = {
        {Mode::Fault, Verdict::Fault, kStoreFault, "the disk is gone"},
        {Mode::Drop, Verdict::Fault, kStoreFault, "dropped a lookup unanswered"},
        {Mode::Throw, Verdict::Fault, kStoreFault, "LookUp threw"},
        // Only the first answer counts: the later two reach nothing.
        {Mode::Twice, Verdict::Verified, zx8::S_OK, ""},
    };
    for (const Case& c : cases) {
        store->SetMode(Mode::Now);
        const std::string answer = AnswerOf(server);
        store->SetMode(c.mode);
        const Verification v = server.Verify(answer);
        const int mode = static_cast<int>(c.mode);
        EXPECT_EQ(v.verdict, c.verdict) << mode << ": " << v.detail;
        EXPECT_EQ(v.status, Status(c.status)) << mode << ": " << v.status.Text();
        EXPECT_NE(v.detail.find(c.detail), std::string::npos) << mode << ": " << v.detail;
    }
}

TEST_F(FaultTest, AStoreThatNeverAnswersEndsInATimeoutAndItsLateAnswerGoesNowhere)
{
    const std::string answer = AnswerOf(server);
    store->SetMode(Mode::Held);
    const Verification v = server.Verify(answer, milliseconds(50));
    EXPECT_EQ(v.verdict, Verdict::Fault);
    EXPECT_EQ(v.status, Status(kTimedOut));
    EXPECT_NE(v.detail.find("within 50 ms"), std::string::npos) << v.detail;
    // The plug-in let go of the lookup at the deadline; the store's late answer is ignored.
    ASSERT_EQ(store->HeldCount(), 1u);
    store->ReleaseHeld();
    // The answer was never accepted, so it is not spent either.
    store->SetMode(Mode::Now);
    EXPECT_EQ(server.Verify(answer).verdict, Verdict::Verified);
}

TEST_F(FaultTest, ACancelledVerificationNeverRunsItsDoneAndACancelAfterDoneChangesNothing)
{
    const std::string answer = AnswerOf(server);
    store->SetMode(Mode::Held);
    int called = 0;
    const Pending pending = server.VerifyLater(answer, [&called](Verification) { ++called; });
    EXPECT_FALSE(pending.Settled());
    EXPECT_TRUE(pending.Cancel());
    EXPECT_TRUE(pending.Settled());
    EXPECT_FALSE(pending.Cancel());
    store->ReleaseHeld();
    EXPECT_EQ(called, 0);
    // Every object of the exchange was let go of: only the test, the server and the
    // one idle exchange it keeps for the next hold the store.
    EXPECT_EQ(store.use_count(), 3);

    store->SetMode(Mode::Now);
    const Pending done = server.VerifyLater(answer, [&called](Verification v) {
        EXPECT_EQ(v.verdict, Verdict::Verified) << v.detail;
        ++called;
    });
    EXPECT_EQ(called, 1);
    EXPECT_FALSE(done.Cancel());
}

TEST_F(FaultTest, CompletionsRunThroughTheExecutorWhereACancelStillCounts)
{
    std::deque<std::function<void()>> loop;  // the host's event loop, run by hand
    ServerOptions options = MediaOptions(store);
    options.executor = [&loop](std::function<void()> task) { loop.push_back(std::move(task)); };
    const Server queued(RealModule(), options);
    std::vector<Verdict> seen;
    auto note = [&seen](Verification v) { seen.push_back(v.verdict); };

    queued.VerifyLater(AnswerOf(queued), note);
    const Pending cancelled = queued.VerifyLater(AnswerOf(queued), note);
    // Answered by another thread: the completion still waits for the loop.
    store->SetMode(Mode::Thread);
    queued.VerifyLater(AnswerOf(queued, "wrong"), note);
    store->JoinThreads();
    ASSERT_EQ(loop.size(), 3u);
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(cancelled.Cancel());  // its task is queued, not run: done never runs
    for (auto& task : loop) task();
    EXPECT_EQ(seen, (std::vector<Verdict>{Verdict::Verified, Verdict::Refused}));
}

TEST(ClientDeadline, APromptThatNeverAnswersEndsAtTheDeadline)
{
    const Client client(RealModule(), {});
    const Server server(RealModule(), MediaOptions(StoreWithAlice()));
    std::vector<CredentialsCompletion> kept;
    const ClientAnswer late = client.Answer(
        server.Challenge().value,
        PromptCallback([&kept](const Prompt&, CredentialsCompletion done) { kept.push_back(std::move(done)); }),
        milliseconds(50));
    EXPECT_EQ(late.outcome, ClientOutcome::TimedOut);
    EXPECT_EQ(late.status, Status(kTimedOut));
    EXPECT_TRUE(late.authorization.empty());
    ASSERT_EQ(kept.size(), 1u);
    kept[0].Give(Credentials{"alice", "secret"});  // too late: goes nowhere
}

TEST(ClientCancel, ACancelledAnswerNeverRunsItsDoneAndItsPromptIsCancelled)
{
    std::deque<std::function<void()>> loop;
    ClientOptions options;
    options.executor = [&loop](std::function<void()> task) { loop.push_back(std::move(task)); };
    const Client client(RealModule(), options);
    const Server server(RealModule(), MediaOptions(StoreWithAlice()));
    std::vector<CredentialsCompletion> kept;
    auto keep = [&kept](const Prompt&, CredentialsCompletion done) { kept.push_back(std::move(done)); };
    std::vector<ClientOutcome> seen;
    auto note = [&seen](ClientAnswer a) { seen.push_back(a.outcome); };

    const Pending cancelled = client.AnswerLater(server.Challenge().value, keep, note);
    client.AnswerLater(server.Challenge().value, keep, note);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_TRUE(cancelled.Cancel());
    kept[0].Give(Credentials{"alice", "secret"});  // the exchange is gone: goes nowhere
    kept[1].Give(Credentials{"alice", "secret"});
    for (auto& task : loop) task();
    EXPECT_EQ(seen, std::vector<ClientOutcome>{ClientOutcome::Answered});
}

TEST(KitStatus, EveryStatusOfTheKitHasItsName)
{
    const std::pair<zx8::Result, const char*> named[] = {
        {kCancelled, "E_CANCELLED"},
        {kPromptCancelled, "E_CANCELLED"},
        {kTimedOut, "E_TIMEOUT"},
        {kStoreFault, "ZX8_E_STORE_FAULT"},
        {kStaleNonce, "ZX8_E_STALE_NONCE"},
        {kUnanswerable, "ZX8_E_UNANSWERABLE"},
        {zx8::E_UNEXPECTED_CALL, "E_UNEXPECTED_CALL"},
    };
    for (const auto& [code, name] : named) {
        EXPECT_STREQ(Status(code).Name(), name);
        EXPECT_FALSE(Status(code).Ok()) << name;
    }
    EXPECT_EQ(Status(kCancelled).Text(), "E_CANCELLED (0x800704C7)");
    EXPECT_STREQ(Status(static_cast<zx8::Result>(0x80001234u)).Name(), "unknown result");
}

}  // namespace
}  // namespace kittest
