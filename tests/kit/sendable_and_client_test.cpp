// One rule for what can be sent (user names, realms), applied where a value first
// enters: provisioning refuses it, the client refuses credentials that could not
// be sent and never prompts for a challenge it could not answer. ClientAnswer says
// plainly whether an answer was written and why not.

#include <gtest/gtest.h>

#include "host/sendable.h"
#include "kit_fixture.h"

namespace kittest {
namespace {

using namespace zx8::host;

// The two kinds differ in one row only: a colon is refused in a user name and allowed in a realm.
// The rows of 255 and 256 letters mark the limit: the first passes and the second is TooLong.
// Spaces and bytes above 0x7f pass, while 0x7f itself counts as a control character.
TEST(Sendable, OneRuleForUserNamesAndRealms)
{
    struct Case {
        // A std::string rather than a char pointer, so that the row with a NUL in the middle keeps
        // all four of its bytes.
        std::string text;
        Unsendable asUser;
        Unsendable asRealm;
    } const cases[] = {
        {"alice", Unsendable::None, Unsendable::None},
        {"", Unsendable::Empty, Unsendable::Empty},
        {std::string(255, 'a'), Unsendable::None, Unsendable::None},
        {std::string(256, 'a'), Unsendable::TooLong, Unsendable::TooLong},
        {"quo\"te", Unsendable::DoubleQuote, Unsendable::DoubleQuote},
        {"cr\r\nlf", Unsendable::ControlCharacter, Unsendable::ControlCharacter},
        {"tab\t", Unsendable::ControlCharacter, Unsendable::ControlCharacter},
        {"del\x7f", Unsendable::ControlCharacter, Unsendable::ControlCharacter},
        {std::string("nu\0l", 4), Unsendable::ControlCharacter, Unsendable::ControlCharacter},
        {"a:b", Unsendable::Colon, Unsendable::None},
        {"caf\xc3\xa9 bar", Unsendable::None, Unsendable::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckSendable(c.text, SendableKind::UserName), c.asUser) << c.text;
        EXPECT_EQ(CheckSendable(c.text, SendableKind::Realm), c.asRealm) << c.text;
    }
    EXPECT_EQ(UnsendableMessage("a:b", SendableKind::UserName), "the user name holds a colon");
    EXPECT_EQ(UnsendableMessage("", SendableKind::Realm), "the realm is empty");
    EXPECT_EQ(UnsendableMessage("ok", SendableKind::Realm), "");
}

TEST(Sendable, ProvisioningRefusesANameThatCouldNeverLogInAndKeepsNothing)
{
    // Starts empty, without alice, so that an empty map after the refusals shows that none of them
    // stored a digest.
    auto store = std::make_shared<MemoryStore>();
    const Provisioning provisioning(RealModule(), {"Media", store});
    for (const std::string& user :
         {std::string("quo\"te"), std::string("cr\r\nlf"), std::string(300, 'a'), std::string("a:b"), std::string()}) {
        EXPECT_EQ(provisioning.SetPassword(user, "pw"), Status(zx8::E_INVALIDARG)) << user;
        EXPECT_FALSE(provisioning.Problem(user).empty()) << user;
    }
    EXPECT_EQ(provisioning.Problem("quo\"te"), "the user name holds a double quote");
    // The realm is checked as well: the name bob alone would pass.
    EXPECT_EQ(Provisioning(RealModule(), {"Me\"dia", store}).SetPassword("bob", "pw"), Status(zx8::E_INVALIDARG));
    EXPECT_TRUE(store->Digests().empty());
    // Comes last because it stores a digest. It also shows that the refusals above come from the
    // names, not from a store that takes nothing.
    EXPECT_TRUE(provisioning.SetPassword(std::string(255, 'a'), "pw"));
}

// Each test gets its own client, server and count, since the framework builds a fresh fixture for
// every test. The callback from Counting holds a pointer to the fixture and must not outlive it.
class ClientAnswers : public ::testing::Test {
protected:
    // A prompt that counts how often the host was asked, and answers as given.
    PromptCallback Counting(Credentials given)
    {
        return [this, given](const Prompt&, CredentialsCompletion done) {
            ++asked;
            // An empty user name stands for a user who cancels; the prompt has been counted by
            // then.
            if (given.user.empty()) return done.Cancel();
            // given is const inside the lambda, so a copy is made that can be moved from.
            Credentials copy = given;
            done.Give(std::move(copy));
        };
    }
    int asked = 0;
    const Client client{RealModule(), {}};
    const Server server{RealModule(), MediaOptions(StoreWithAlice())};
};

TEST_F(ClientAnswers, AChallengeThatCannotBeAnsweredIsRefusedBeforeThePrompt)
{
    const std::string nonce = "nonce=\"1000000001123\"";
    for (const std::string& challenge :
         {"ZX8 " + nonce, "ZX8 realm=\"\", " + nonce, "ZX8 realm=\"" + std::string(300, 'r') + "\", " + nonce,
          "ZX8 realm=\"tab\there\", " + nonce, std::string("ZX8 realm=\"Media\""),
          "ZX8 realm=\"Media\", nonce=\"" + std::string(300, '1') + "\""}) {
        asked = 0;
        // The credentials are good ones, so a failure can only come from the challenge.
        const ClientAnswer answer = client.Answer(challenge, Counting({"alice", "secret"}));
        EXPECT_EQ(asked, 0) << challenge;
        EXPECT_FALSE(answer.Answered()) << challenge;
        EXPECT_TRUE(answer.authorization.empty()) << challenge;
        EXPECT_FALSE(answer.status.Ok()) << challenge;
        // Either the client's own check or the plug-in may turn the challenge away. Which one is
        // left open in this loop and pinned down for the missing realm below.
        EXPECT_TRUE(answer.outcome == ClientOutcome::Unanswerable || answer.outcome == ClientOutcome::NotTaken)
            << challenge << ": " << ClientOutcomeName(answer.outcome);
        EXPECT_FALSE(answer.detail.empty()) << challenge;
    }
    const ClientAnswer realmless = client.Answer("ZX8 " + nonce, Counting({"alice", "secret"}));
    EXPECT_EQ(realmless.outcome, ClientOutcome::Unanswerable);
    EXPECT_EQ(realmless.status, Status(kUnanswerable));
    EXPECT_EQ(realmless.detail, "the challenge names no realm");
}

TEST_F(ClientAnswers, EachEndOfAnAnswerIsToldWithItsOwnOutcomeAndStatus)
{
    // One challenge serves several cases, because nothing here verifies an answer and so spends
    // its nonce.
    const std::string challenge = server.Challenge().value;
    struct Case {
        std::string challenge;
        Credentials given;
        ClientOutcome outcome;
        zx8::Result status;
        // Unsendable credentials still count 1, because they are known only once the prompt has
        // returned them. The challenge of another scheme counts 0, because it is turned away
        // before the prompt.
        int asked;
    } const cases[] = {
        {challenge, {"alice", "secret"}, ClientOutcome::Answered, zx8::S_OK, 1},
        {challenge, {"", ""}, ClientOutcome::Cancelled, kCancelled, 1},
        {challenge, {"quo\"te", "pw"}, ClientOutcome::Unanswerable, zx8::E_INVALIDARG, 1},
        {challenge, {"a:b", "pw"}, ClientOutcome::Unanswerable, zx8::E_INVALIDARG, 1},
        {challenge, {std::string(256, 'a'), "pw"}, ClientOutcome::Unanswerable, zx8::E_INVALIDARG, 1},
        {challenge, {"alice", std::string("pw\0x", 4)}, ClientOutcome::Unanswerable, zx8::E_INVALIDARG, 1},
        // The plug-in's own refusal, as it gave it.
        {"Basic realm=\"Media\"", {"alice", "secret"}, ClientOutcome::NotTaken, zx8::E_FAIL, 0},
    };
    for (const Case& c : cases) {
        asked = 0;
        const ClientAnswer answer = client.Answer(c.challenge, Counting(c.given));
        EXPECT_EQ(answer.outcome, c.outcome) << c.given.user << ": " << answer.detail;
        EXPECT_EQ(answer.status, Status(c.status)) << c.given.user << ": " << answer.status.Text();
        // An authorization is present exactly when Answered says so, in the failing cases as well.
        EXPECT_EQ(answer.Answered(), !answer.authorization.empty()) << c.given.user;
        EXPECT_EQ(asked, c.asked) << c.given.user;
        if (c.outcome != ClientOutcome::Answered) {
            EXPECT_FALSE(answer.detail.empty()) << c.given.user;
        }
    }
}

}  // namespace
}  // namespace kittest
