// The kit's one-answer completions on the paths a careless host takes: a store
// that overwrites a pending lookup's completion, a lookup answered twice, a prompt
// whose completion is replaced or answered twice. Each first answer counts, a
// dropped one is a fault or a cancel, never a refusal, and a password given too
// late is wiped all the same.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/client.h"
#include "host/credential_store.h"
#include "host/server.h"
#include "shared/loaded_module_test.h"

namespace kittest {
namespace {

using namespace zx8::host;

struct Heard {
    std::vector<std::pair<LookupOutcome, std::string>> answers;
    LookupCompletion Completion()
    {
        return LookupCompletion::Calling(
            [this](LookupOutcome outcome, std::string_view text) { answers.emplace_back(outcome, std::string(text)); });
    }
};

TEST(LookupCompletion, OnlyTheFirstAnswerCountsAndADroppedLookupIsAFault)
{
    Heard first, second, third;
    {
        LookupCompletion held = first.Completion();
        held = second.Completion();  // the first lookup is dropped unanswered
        held.Found("39d7cd66b9e7d0bedb509780dff8170f");
        held.NotFound();  // too late: already answered
        EXPECT_TRUE(held.Answered());
        held = third.Completion();  // an answered one goes quietly
    }                               // the third goes unanswered with its holder
    ASSERT_EQ(first.answers.size(), 1u);
    EXPECT_EQ(first.answers[0].first, LookupOutcome::Fault);
    EXPECT_EQ(second.answers, (std::vector<std::pair<LookupOutcome, std::string>>{
                                  {LookupOutcome::Found, "39d7cd66b9e7d0bedb509780dff8170f"}}));
    ASSERT_EQ(third.answers.size(), 1u);
    EXPECT_EQ(third.answers[0].first, LookupOutcome::Fault);

    LookupCompletion empty;
    EXPECT_TRUE(empty.Answered());  // nothing to answer
    empty.Fault("no one listens");  // and nothing happens
}

// A module, loaded once for the prompt paths.
class PromptPaths : public zx8::testing::LoadedModuleTest {
protected:
    static std::string Challenge()
    {
        ServerOptions options;
        options.realm = "Media";
        return Server(Loaded(), std::move(options)).Challenge().value;
    }
};

TEST_F(PromptPaths, AReplacedPromptCompletionCancels)
{
    const ClientAnswer answer =
        Client(Loaded(), {}).Answer(Challenge(), PromptCallback([](const Prompt&, CredentialsCompletion done) {
                                        CredentialsCompletion kept = std::move(done);
                                        kept = CredentialsCompletion();  // the pending prompt is dropped
                                    }));
    EXPECT_EQ(answer.status, Status(kPromptCancelled));
    EXPECT_TRUE(answer.authorization.empty());
}

TEST_F(PromptPaths, ASecondAnswerIsIgnoredAndItsPasswordWipedAllTheSame)
{
    Credentials first{"alice", "secret"}, second{"bob", "other secret"};
    const ClientAnswer answer =
        Client(Loaded(), {}).Answer(Challenge(), PromptCallback([&](const Prompt&, CredentialsCompletion done) {
                                        done.Give(std::move(first));
                                        done.Give(std::move(second));
                                    }));
    EXPECT_TRUE(answer.status) << answer.status.Text();
    EXPECT_EQ(answer.authorization.rfind("ZX8 username=\"alice\"", 0), 0u) << answer.authorization;
    EXPECT_TRUE(first.password.empty());
    EXPECT_TRUE(second.password.empty());
}

}  // namespace
}  // namespace kittest
