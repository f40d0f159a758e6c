// The client half of ZX8 as a media player drives it: a challenge becomes a
// prompt for the host's user interface, the user's answer becomes an
// Authorization header, and every other way the exchange can end.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "independent_host/all.h"
#include "interfaces/all.h"

namespace {

using namespace zx8;
using namespace independent_host;
using namespace independent_host::vectors;

// Plays a media player's host around the plug-in, with host objects that record calls and count
// references. HandleChallenge reads the challenge from the request's response headers and prompts
// through the reply. The answer comes back through CredentialsReady, which stores the
// Authorization header on the request and then reports ChallengeDone to the reply. The reply
// object can answer inside the prompt call or wait for AnswerPending, so both orders can be
// tested. Each test closes with Finish, which lets the plug-in go and names any host object whose
// references do not balance.
const std::string kChallenge = "ZX8 realm=\"Sales Media\", nonce=\"93422351220\"";
// The placeholders %Realm% and %URI% are expected unreplaced, and the tabs and runs of blanks
// belong to the text, which is compared exactly.
const std::string kPromptTemplate =
    "The Realm %Realm% has indicated that %URI% is secure \t    content. Please fill out the credentials requested "
    "below \t    to gain access. ";

// A player host around one authenticator; host objects first, so the plug-in
// object goes before them.
struct ClientHost {
    // One log serves all three host objects, so the order of calls made on different objects can
    // be compared.
    CallLog log;
    HostContext context;
    ClientReply reply;
    HostRequest request;
    PluginObject plugin;
    // Initialised from plugin, so it has to be declared after it.
    Ref<IAuthClientExchange> client = plugin.As<IAuthClientExchange>();

    // Passing nullopt leaves the challenge header out altogether, which is not the same as an
    // empty one.
    explicit ClientHost(const std::optional<std::string>& challenge = kChallenge)
    {
        context.AttachLog(&log, "context");
        reply.AttachLog(&log, "reply");
        request.AttachLog(&log, "request");
        reply.password = kPassword;
        if (challenge) request.ResponseHeaders().PutText(names::kChallengeHeader, *challenge);
    }
    // Hands the context over as a server does, so that the GUID preference is read.
    void AttachContext()
    {
        auto setup = plugin.As<IAuthServerSetup>();
        EXPECT_EQ(setup->AttachServerContext(context.Unknown()), S_OK);
    }
    Result HandleChallenge() { return client->HandleChallenge(reply.Reply(), request.Request()); }
    Result CredentialsReady(Result status, IPropertySet* answer)
    {
        // Goes straight to the plug-in, past the reply object, so a test can send an answer that
        // no prompt asked for.
        return plugin.As<ICredentialsReply>()->CredentialsReady(status, answer);
    }
    // The Authorization values stored on the request; "(null)" for a null set.
    std::vector<std::string> Answers() const
    {
        std::vector<std::string> answers;
        // A null set stored on the request yields an entry, while storing nothing yields none; the
        // tests rely on that difference. Unexpected sets become text too, so they show up in the
        // comparison.
        for (const auto& stored : request.StoredRequestHeaders()) {
            if (stored.set == nullptr)
                answers.push_back("(null)");
            else if (stored.texts.size() == 1 && stored.texts[0].name == names::kAnswerHeader)
                answers.push_back(stored.texts[0].value);
            else
                answers.push_back("(a set of " + std::to_string(stored.texts.size()) + " texts)");
        }
        return answers;
    }
    // Both references are dropped before counting, because the plug-in keeps the last request held
    // after an exchange has ended. An empty string means all is balanced. The plug-in cannot be
    // called through this host afterwards.
    std::string Finish()
    {
        client.Reset();
        plugin.Reset();
        return Unbalanced({&context, &reply, &request});
    }
};

class ClientExchange : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test asks for a plug-in
    // object from a module that did not load.
    void SetUp() override { ASSERT_TRUE(SharedModule().Loaded()) << SharedModule().Error(); }
};

TEST_F(ClientExchange, ChallengeBecomesAPromptAndTheAnswerAnAuthorizationHeader)
{
    ClientHost host;
    // A positive code is used because S_OK could also come from a plug-in that ignored the
    // prompt's result.
    host.reply.requestAnswer = 1;  // whatever the prompt answers is passed on
    EXPECT_EQ(host.HandleChallenge(), 1);

    ASSERT_EQ(host.reply.Prompts().size(), 1u);
    const TextProperties& prompt = host.reply.Prompts()[0];
    // The order of the properties is checked as well: nonce stands before realm, although the
    // challenge gives them the other way round.
    EXPECT_EQ(NamesOf(prompt), (std::vector<std::string>{names::kPrompt, "nonce", "realm", names::kGuid, names::kUser,
                                                         names::kPassword}));
    // Checks the constant itself, so that blanks lost in editing are noticed here and not blamed
    // on the plug-in.
    EXPECT_EQ(kPromptTemplate.size(), 136u);
    EXPECT_EQ(FindText(prompt, names::kPrompt), kPromptTemplate);
    EXPECT_EQ(FindText(prompt, "nonce"), kNonce);
    EXPECT_EQ(FindText(prompt, "realm"), kRealm);
    EXPECT_EQ(FindText(prompt, names::kGuid), kGuidless);
    EXPECT_EQ(FindText(prompt, names::kUser), names::kAskedField);
    EXPECT_EQ(FindText(prompt, names::kPassword), names::kAskedHiddenField);

    // These are the results CredentialsReady gave back to the prompt, apart from what
    // HandleChallenge returned above.
    EXPECT_EQ(host.reply.ReadyResults(), (std::vector<Result>{S_OK}));
    EXPECT_EQ(host.Answers(), (std::vector<std::string>{kAnswer}));
    const auto& stored = host.request.StoredRequestHeaders().at(0);
    // The size stored with the value is pinned at 1024, not at the length of the text.
    EXPECT_EQ(stored.texts.at(0).size, 1024u);
    ASSERT_EQ(host.reply.Completions().size(), 1u);
    EXPECT_EQ(host.reply.Completions()[0].status, S_OK);
    EXPECT_EQ(host.reply.Completions()[0].request, host.request.Request());
    // A host may go on with the request as soon as it hears ChallengeDone, so the header must be
    // stored by then.
    EXPECT_LT(host.log.IndexOf("StoreRequestHeaders"), host.log.IndexOf("ChallengeDone(S_OK)"));
    EXPECT_EQ(host.client->AnswerSent(), 1);

    // The reply is let go; the request and its context stay held until the next challenge.
    EXPECT_EQ(host.reply.Refs(), 0);
    EXPECT_EQ(host.request.Refs(), 2);
    EXPECT_EQ(host.Finish(), "");
}

TEST_F(ClientExchange, PromptAnsweredLaterEndsTheExchangeThen)
{
    ClientHost host;
    host.reply.promptTiming = ReplyTiming::Later;
    EXPECT_EQ(host.HandleChallenge(), S_OK);
    // S_OK from HandleChallenge says only that the prompt was accepted. The exchange stays open,
    // with no completion and no answer counted, until the prompt answers.
    EXPECT_TRUE(host.reply.Completions().empty());
    EXPECT_EQ(host.client->AnswerSent(), 0);
    ASSERT_TRUE(host.reply.PromptPending());
    EXPECT_EQ(host.reply.AnswerPending(), S_OK);
    EXPECT_EQ(host.Answers(), (std::vector<std::string>{kAnswer}));
    ASSERT_EQ(host.reply.Completions().size(), 1u);
    EXPECT_EQ(host.reply.Completions()[0].status, S_OK);
    EXPECT_EQ(host.client->AnswerSent(), 1);
    EXPECT_EQ(host.reply.Refs(), 0);
    EXPECT_EQ(host.Finish(), "");
}

TEST_F(ClientExchange, GuidComesFromThePreferenceOnlyWhenItIsReadWithSOk)
{
    // AsServer hands the context over through IAuthServerSetup, ContextOnly through
    // IPluginDescriptor.
    enum class Attach { Nothing, AsServer, ContextOnly };
    struct Case {
        const char* name;
        Attach attach;
        bool offerPreferences;
        bool storeGuid;
        // A value forces the result of reading the preference; nullopt leaves the context to
        // answer by itself. The forced 1 is a success code, yet the GUID must not be used.
        std::optional<Result> answer;
        const char* guid;
    };
    const Case cases[] = {
        {"no context", Attach::Nothing, true, true, std::nullopt, kGuidless},
        {"context without preferences", Attach::AsServer, false, true, std::nullopt, kGuidless},
        {"no GUID preference", Attach::AsServer, true, false, std::nullopt, kGuidless},
        {"preference read with S_OK", Attach::AsServer, true, true, std::nullopt, kGuid},
        {"preference read with a positive code", Attach::AsServer, true, true, 1, kGuidless},
        {"preference read with a failure", Attach::AsServer, true, true, E_FAIL, kGuidless},
        // Only the server context's preferences are read, even on a client.
        {"context given to AttachContext only", Attach::ContextOnly, true, true, std::nullopt, kGuidless},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The negative nonce has to reach the answer with its sign. The expected kGuidResponse
        // goes with this challenge, so the two change together.
        ClientHost host("ZX8 realm=\"Sales Media\", nonce=\"-17\"");
        // The context is arranged completely before it is attached, so a case holds whether the
        // GUID is read on attaching or at the challenge.
        if (c.storeGuid) host.context.SetGuidPreference(kGuid);
        if (!c.offerPreferences) host.context.Withhold(IPreferences::kIid);
        host.context.preferenceAnswer = c.answer;
        if (c.attach == Attach::AsServer) host.AttachContext();
        if (c.attach == Attach::ContextOnly) {
            EXPECT_EQ(host.plugin.As<IPluginDescriptor>()->AttachContext(host.context.Unknown()), S_OK);
        }
        EXPECT_EQ(host.HandleChallenge(), S_OK);
        ASSERT_EQ(host.reply.Prompts().size(), 1u);
        EXPECT_EQ(FindText(host.reply.Prompts()[0], names::kGuid), c.guid);
        // This compares pointers, not text. It works because the table row holds kGuid itself; a
        // row with an equal string from elsewhere would skip the header check.
        if (c.guid == kGuid) {
            EXPECT_EQ(host.Answers(),
                      (std::vector<std::string>{"ZX8 username=\"alice\", GUID=\"" + std::string(kGuid) +
                                                "\", realm=\"Sales Media\", nonce=\"-17\", response=\"" +
                                                kGuidResponse + "\""}));
        }
        EXPECT_EQ(host.Finish(), "");
    }
}

TEST_F(ClientExchange, PreferenceWithoutBytesLeavesTheAnswerWithoutHeader)
{
    ClientHost host;
    // The preference exists but holds no bytes. The prompt then carries no GUID at all, not even
    // kGuidless, so the answer lacks one as well and a null set is stored in place of the header.
    host.context.SetPreferenceBytes(names::kGuidPreference, {});
    host.AttachContext();
    EXPECT_EQ(host.HandleChallenge(), S_OK);
    EXPECT_FALSE(FindText(host.reply.Prompts().at(0), names::kGuid).has_value());
    EXPECT_EQ(host.reply.ReadyResults(), (std::vector<Result>{E_UNEXPECTED_CALL}));
    EXPECT_EQ(host.Answers(), (std::vector<std::string>{"(null)"}));
    ASSERT_EQ(host.reply.Completions().size(), 1u);
    // The completion reports S_OK although CredentialsReady failed, so this status alone does not
    // prove that a header was stored.
    EXPECT_EQ(host.reply.Completions()[0].status, S_OK);
    EXPECT_EQ(host.Finish(), "");
}

TEST_F(ClientExchange, ChallengesThatCannotBeAnsweredEndAtOnce)
{
    struct Case {
        const char* name;
        std::optional<std::string> challenge;
        bool nullRequest;
        bool responseHeaders;
        bool prompt;
        Result result;
        // Whether ChallengeDone names the request or passes null.
        bool doneWithRequest;
    };
    // Only the request without a response header set is named in its completion; the other rows
    // end with null. The challenge "ZX" is shorter than the scheme token and must not pass as a
    // partial match.
    const Case cases[] = {
        {"null request", kChallenge, true, true, true, E_UNEXPECTED_CALL, false},
        {"no response header set", kChallenge, false, false, true, E_UNEXPECTED_CALL, true},
        {"no WWW-Authenticate", std::nullopt, false, true, true, E_FAIL, false},
        {"another scheme", std::string("Basic realm=\"Sales Media\""), false, true, true, E_FAIL, false},
        {"two characters of the token", std::string("ZX"), false, true, true, E_FAIL, false},
        {"reply without ICredentialsPrompt", kChallenge, false, true, false, E_FAIL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientHost host(c.challenge);
        host.request.handsOutResponseHeaders = c.responseHeaders;
        if (!c.prompt) host.reply.Withhold(ICredentialsPrompt::kIid);
        IHostRequest* request = c.nullRequest ? nullptr : host.request.Request();
        // Called on the client directly because the helper cannot pass a null request.
        EXPECT_EQ(host.client->HandleChallenge(host.reply.Reply(), request), c.result);
        ASSERT_EQ(host.reply.Completions().size(), 1u);
        EXPECT_EQ(host.reply.Completions()[0].status, c.result);
        EXPECT_EQ(host.reply.Completions()[0].request, c.doneWithRequest ? request : nullptr);
        EXPECT_TRUE(host.reply.Prompts().empty());
        EXPECT_TRUE(host.request.StoredRequestHeaders().empty());
        EXPECT_EQ(host.reply.Refs(), 0);
        EXPECT_EQ(host.client->AnswerSent(), 0);
        // Nothing waits for an answer now.
        HostPropertySet answer;
        // Ending early must also clear the waiting state, or this answer would complete the
        // exchange a second time.
        EXPECT_EQ(host.CredentialsReady(S_OK, &answer), E_UNEXPECTED_CALL);
        EXPECT_EQ(host.reply.Completions().size(), 1u);
        EXPECT_EQ(host.Finish(), "");
        // Finish does not count the answer set, so it is checked by itself, after the plug-in has
        // let go of everything.
        EXPECT_TRUE(answer.Balanced());
    }
}

TEST_F(ClientExchange, NullReplyIsRefusedWithoutAnyCall)
{
    ClientHost host;
    EXPECT_EQ(host.client->HandleChallenge(nullptr, host.request.Request()), E_UNEXPECTED_CALL);
    // Without a reply there is nobody to prompt or to tell, so the request must not even be asked
    // for its headers.
    EXPECT_TRUE(host.request.Calls().empty());
    EXPECT_EQ(host.request.Refs(), 0);
    EXPECT_EQ(host.Finish(), "");
}

TEST_F(ClientExchange, SchemeTokenInLowerCaseIsAZx8Challenge)
{
    ClientHost host("zx8 realm=\"Sales Media\", nonce=\"93422351220\"");
    EXPECT_EQ(host.HandleChallenge(), S_OK);
    // The answer equals the one for the token in capitals, so the spelling in the challenge leaves
    // no trace in it.
    EXPECT_EQ(host.Answers(), (std::vector<std::string>{kAnswer}));
    EXPECT_EQ(host.Finish(), "");
}

TEST_F(ClientExchange, AnswerTable)
{
    struct Case {
        const char* name;
        Result status;
        std::vector<std::string> leaveOut;
        bool nullSet;
        bool requestContext;
        // What CredentialsReady returns to the prompt; doneStatus is what the reply hears in
        // ChallengeDone. The two differ when a field is missing.
        Result result;
        Result doneStatus;
        bool doneWithRequest;
        std::vector<std::string> answers;  // the Authorization values stored
        int answerSent;
    };
    // The rows fall into groups. A failed prompt or a missing set ends with that failure and
    // stores nothing. A missing field returns an error but stores a null set, completes with S_OK
    // and counts as an answer sent. Without IRequestContext nothing is stored, and the completion
    // carries an error and a null request.
    const Case cases[] = {
        {"full answer", S_OK, {}, false, true, S_OK, S_OK, true, {kAnswer}, 1},
        {"positive status is no failure", 1, {}, false, true, S_OK, S_OK, true, {kAnswer}, 1},
        {"prompt failed", E_FAIL, {}, false, true, E_FAIL, E_FAIL, true, {}, 0},
        {"prompt cancelled",
         static_cast<Result>(0x80004004u),
         {},
         false,
         true,
         static_cast<Result>(0x80004004u),
         static_cast<Result>(0x80004004u),
         true,
         {},
         0},
        {"no answer set", S_OK, {}, true, true, E_FAIL, E_FAIL, true, {}, 0},
        {"no user name", S_OK, {names::kUserName}, false, true, E_INVALIDARG, S_OK, true, {"(null)"}, 1},
        {"no password", S_OK, {names::kPassword}, false, true, E_INVALIDARG, S_OK, true, {"(null)"}, 1},
        {"no realm", S_OK, {names::kRealm}, false, true, E_INVALIDARG, S_OK, true, {"(null)"}, 1},
        {"no GUID", S_OK, {names::kGuid}, false, true, E_UNEXPECTED_CALL, S_OK, true, {"(null)"}, 1},
        {"no nonce", S_OK, {names::kNonce}, false, true, E_UNEXPECTED_CALL, S_OK, true, {"(null)"}, 1},
        {"request without IRequestContext", S_OK, {}, false, false, E_UNEXPECTED_CALL, E_UNEXPECTED_CALL, false, {}, 0},
    };
    // Answered at once, CredentialsReady runs while HandleChallenge is still on the stack;
    // answered later, it runs after the return. Both must end alike.
    for (ReplyTiming timing : {ReplyTiming::AtOnce, ReplyTiming::Later}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (timing == ReplyTiming::Later ? ", answered later" : ""));
            ClientHost host;
            host.reply.promptTiming = timing;
            host.reply.promptStatus = c.status;
            host.reply.leaveOut = c.leaveOut;
            host.reply.answerWithoutSet = c.nullSet;
            if (!c.requestContext) host.request.Withhold(IRequestContext::kIid);
            // The prompt's own result comes back here, so even a row whose exchange has already
            // failed inside this call gives S_OK.
            EXPECT_EQ(host.HandleChallenge(), S_OK);
            ASSERT_EQ(host.reply.Prompts().size(), 1u);  // asked also without IRequestContext
            if (timing == ReplyTiming::Later) {
                EXPECT_TRUE(host.reply.Completions().empty());
                host.reply.AnswerPending();
            }
            EXPECT_EQ(host.reply.ReadyResults(), (std::vector<Result>{c.result}));
            ASSERT_EQ(host.reply.Completions().size(), 1u);
            EXPECT_EQ(host.reply.Completions()[0].status, c.doneStatus);
            EXPECT_EQ(host.reply.Completions()[0].request, c.doneWithRequest ? host.request.Request() : nullptr);
            EXPECT_EQ(host.Answers(), c.answers);
            EXPECT_EQ(host.client->AnswerSent(), c.answerSent);
            EXPECT_EQ(host.reply.Refs(), 0);

            // The exchange is over: the same answer again is refused and changes nothing.
            HostPropertySet again;
            // The same texts go into a separate set, whose references can then be counted apart
            // from the first answer's.
            again.PutTexts(host.reply.LastAnswer()->Texts());
            EXPECT_EQ(host.CredentialsReady(S_OK, &again), E_UNEXPECTED_CALL);
            EXPECT_EQ(host.reply.Completions().size(), 1u);
            // A repeat must not add a second header, nor a null set.
            EXPECT_EQ(host.Answers().size(), c.answers.size());
            EXPECT_EQ(host.Finish(), "");
            EXPECT_TRUE(again.Balanced());
        }
    }
}

TEST_F(ClientExchange, CredentialsReadyBeforeAnyChallengeCallsNothing)
{
    ClientHost host;
    HostPropertySet answer;
    answer.PutText(names::kUserName, kUser);
    EXPECT_EQ(host.CredentialsReady(S_OK, &answer), E_UNEXPECTED_CALL);
    // With an exchange waiting, a null set gives E_FAIL. E_UNEXPECTED_CALL here shows that the
    // waiting state is looked at before the set.
    EXPECT_EQ(host.CredentialsReady(S_OK, nullptr), E_UNEXPECTED_CALL);
    EXPECT_EQ(host.client->AnswerSent(), 0);
    EXPECT_TRUE(host.request.Calls().empty());
    EXPECT_TRUE(host.reply.Calls().empty());
    EXPECT_EQ(host.Finish(), "");
    EXPECT_TRUE(answer.Balanced());
}

TEST_F(ClientExchange, NewChallengeReplacesTheOneAwaitingAnswerAndAnswerSentStays)
{
    ClientHost host;
    EXPECT_EQ(host.HandleChallenge(), S_OK);
    // AnswerSent has to be 1 before the next challenges, or the later check could not show that it
    // stays.
    ASSERT_EQ(host.client->AnswerSent(), 1);

    // A challenge left waiting, then replaced by another on a new request.
    ClientReply waiting;
    waiting.promptTiming = ReplyTiming::Later;
    HostRequest first;
    first.ResponseHeaders().PutText(names::kChallengeHeader, kChallenge);
    EXPECT_EQ(host.client->HandleChallenge(waiting.Reply(), first.Request()), S_OK);
    EXPECT_EQ(host.request.Refs(), 0);  // the earlier request is let go

    ClientReply second;
    // A failing answer does not set AnswerSent. Had this one succeeded, it would hide a value
    // cleared by the new challenge.
    second.promptStatus = E_FAIL;
    HostRequest next;
    next.ResponseHeaders().PutText(names::kChallengeHeader, kChallenge);
    EXPECT_EQ(host.client->HandleChallenge(second.Reply(), next.Request()), S_OK);
    // The replaced reply hears no ChallengeDone, so a host cannot count on one completion for
    // every challenge.
    EXPECT_TRUE(waiting.Completions().empty());
    ASSERT_EQ(second.Completions().size(), 1u);
    EXPECT_EQ(second.Completions()[0].status, E_FAIL);
    EXPECT_EQ(first.Refs(), 0);
    EXPECT_EQ(host.client->AnswerSent(), 1);  // never cleared

    // The replaced prompt answering now finds nothing waiting.
    EXPECT_EQ(waiting.AnswerPending(), E_UNEXPECTED_CALL);
    EXPECT_TRUE(waiting.Completions().empty());
    EXPECT_EQ(host.Finish(), "");
    // Counted after Finish, since the plug-in may hold the last request until it is released.
    EXPECT_EQ(Unbalanced({&waiting, &first, &second, &next}), "");
}

}  // namespace
