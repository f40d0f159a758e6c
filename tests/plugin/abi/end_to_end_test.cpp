// A user added through the authenticator's store pass-through, a server
// challenging, a client answering through the host's prompt, and the server
// verifying that answer: two authenticators and the test host only.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "independent_host/all.h"
#include "interfaces/all.h"

namespace {

using namespace zx8;
using namespace independent_host;
using namespace independent_host::vectors;

// The answer with the hexadecimal digits of its response in upper case.
std::string UpperResponse(std::string answer)
{
    // The key includes the opening quote, so start + key.size() is the first digit of the
    // response.
    const std::string key = "response=\"";
    const size_t start = answer.find(key);
    if (start == std::string::npos) return answer;
    // Stops at the closing quote, leaving the rest of the header alone. Digits 0 to 9 stay as they
    // are: response="0af1" becomes response="0AF1".
    for (size_t i = start + key.size(); i < answer.size() && answer[i] != '"'; ++i)
        if (answer[i] >= 'a' && answer[i] <= 'f') answer[i] = static_cast<char>(answer[i] - 'a' + 'A');
    return answer;
}

std::string UserNameOf(IAuthPrincipal* principal)
{
    // The marker separates a failure that cleared the out-parameter, given as "(E_FAIL)", from one
    // that left it untouched.
    IByteBuffer* out = reinterpret_cast<IByteBuffer*>(0x1);
    const Result r = principal->GetUserName(&out);
    if (r != S_OK) return out == nullptr ? "(" + ResultName(r) + ")" : "(out-parameter not cleared)";
    std::string text = BufferText(out);
    out->Release();
    return text;
}

// One run of the whole flow: what the user types, how the answer is altered on its way, and the
// verdict expected from the server.
struct Case {
    const char* name;
    const char* typedPassword;
    bool upperCaseResponse;
    // With null the player gets no context at all, because AttachServerContext is then skipped for
    // it.
    const char* clientGuid;  // the player's GUID preference, if any
    bool authorized;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Case. Without
// it a failure would print the raw bytes of the parameter.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class EndToEnd : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { ASSERT_TRUE(SharedModule().Loaded()) << SharedModule().Error(); }
};

TEST_P(EndToEnd, UserAddedThroughThePassThroughIsVerifiedFromTheClientsAnswer)
{
    const Case& c = GetParam();
    CallLog log;
    HostContext serverContext;
    HostPropertySet options;
    StoreCaller admin;
    HostByteBuffer user = HostByteBuffer::OfText(kUser);
    HostByteBuffer password = HostByteBuffer::OfText(kPassword);
    HostContext playerContext;
    ServerReply firstReply, secondReply;
    HostRequest firstRequest, secondRequest;
    ClientReply prompt;
    HostRequest playerRequest;
    serverContext.Store().AttachLog(&log, "store");
    // The two numbers appear in the challenge as decimal text, one directly after the other:
    // 934223 and 51220 give nonce="93422351220".
    serverContext.nonce = {934223, 51220};
    // Declared after the host objects, since locals are destroyed in reverse order: if an ASSERT
    // leaves the test early, the plugins go while the host objects they refer to still exist.
    PluginObject server;
    PluginObject player;
    ASSERT_TRUE(server.IsSet());
    ASSERT_TRUE(player.IsSet());

    // The server is set up, and a user is added through it.
    options.PutText(names::kRealm, kRealm);
    options.PutText(names::kDatabaseId, "users");
    ASSERT_EQ(server.As<IAuthServerSetup>()->AttachServerContext(serverContext.Unknown()), S_OK);
    ASSERT_EQ(server.As<IAuthServerSetup>()->Configure(&options), S_OK);
    EXPECT_EQ(server.As<ICredentialStoreWriter>()->SetCredentials(admin.WriterReply(), &user, &password), S_OK);
    // Read straight after the call, so the store and the plugin must both have reported completion
    // before SetCredentials returned.
    EXPECT_EQ(admin.Calls(), (std::vector<std::string>{"SetCredentialsDone(S_OK, alice)"}));
    const auto& writes = serverContext.Store().Writes();
    ASSERT_EQ(writes.size(), 1u);
    ASSERT_TRUE(writes[0].secret.has_value());
    // The store must receive a digest, and the check on its log below makes sure that the typed
    // text did not reach it by another call.
    EXPECT_TRUE(IsLowerHexDigest(*writes[0].secret)) << *writes[0].secret;
    EXPECT_EQ(log.Joined().find(kPassword), std::string::npos) << log.Joined();

    // A first request without an answer is challenged.
    auto exchange = server.As<IAuthServerExchange>();
    EXPECT_EQ(exchange->Authenticate(firstReply.Reply(), firstRequest.Request()), S_OK);
    ASSERT_EQ(firstRequest.StoredResponseHeaders().size(), 1u);
    const TextProperties challenge = firstRequest.StoredResponseHeaders()[0].texts;
    EXPECT_EQ(FindText(challenge, names::kChallengeHeader), "ZX8 realm=\"Sales Media\", nonce=\"93422351220\"");
    // S_OK from Authenticate means the challenge was sent; whether the user is accepted is
    // answered by IsAuthorized alone.
    EXPECT_EQ(exchange->IsAuthorized(), 0);

    // The player turns the challenge into a prompt; the user's answer becomes the header.
    if (c.clientGuid != nullptr) {
        playerContext.SetGuidPreference(c.clientGuid);
        ASSERT_EQ(player.As<IAuthServerSetup>()->AttachServerContext(playerContext.Unknown()), S_OK);
    }
    // Carries the server's challenge over to the player's side by hand, as there is no network
    // between the two plugins.
    playerRequest.ResponseHeaders().PutTexts(challenge);
    // The prompt has to be filled before HandleChallenge, which gets its answer during the call:
    // the header is expected as soon as it returns.
    prompt.userName = kUser;
    prompt.password = c.typedPassword;
    EXPECT_EQ(player.As<IAuthClientExchange>()->HandleChallenge(prompt.Reply(), playerRequest.Request()), S_OK);
    ASSERT_EQ(prompt.Prompts().size(), 1u);
    ASSERT_EQ(playerRequest.StoredRequestHeaders().size(), 1u);
    const std::optional<std::string> answer =
        FindText(playerRequest.StoredRequestHeaders()[0].texts, names::kAnswerHeader);
    ASSERT_TRUE(answer.has_value());
    // The fixed expected header fits just the runs with the right password and no GUID of the
    // player's own; either difference changes the answer.
    if (c.clientGuid == nullptr && std::string(c.typedPassword) == kPassword) {
        EXPECT_EQ(*answer, kAnswer);
    }
    ASSERT_EQ(prompt.Completions().size(), 1u);
    EXPECT_EQ(prompt.Completions()[0].status, S_OK);

    // The request sent again carries the answer, and the server verifies it.
    secondRequest.RequestHeaders().PutText(names::kAnswerHeader,
                                           c.upperCaseResponse ? UpperResponse(*answer) : *answer);
    EXPECT_EQ(exchange->Authenticate(secondReply.Reply(), secondRequest.Request()), S_OK);
    ASSERT_EQ(secondReply.Completions().size(), 1u);
    // A wrong password also completes with S_OK, because the exchange itself went through. The
    // verdict is read from IsAuthorized on the next line.
    EXPECT_EQ(secondReply.Completions()[0].status, S_OK);
    EXPECT_EQ(exchange->IsAuthorized(), c.authorized ? 1 : 0);
    auto principal = server.As<IAuthPrincipal>();
    if (c.authorized) {
        // Compares pointers: the principal handed to the request must be the server plugin's own
        // identity, not some other interface of it.
        EXPECT_EQ(secondRequest.Principals(), (std::vector<IUnknown*>{server.Unknown()}));
        EXPECT_TRUE(secondRequest.StoredResponseHeaders().empty());
        EXPECT_EQ(UserNameOf(principal.Get()), kUser);
    } else {
        EXPECT_EQ(secondRequest.PrincipalCalls(), 0);
        // A refused answer is met with a fresh challenge, so the client can try again.
        EXPECT_EQ(secondRequest.StoredResponseHeaders().size(), 1u);
        EXPECT_EQ(UserNameOf(principal.Get()), "(E_FAIL)");
    }

    // These two hold references to the server plugin, so they go before it. Both plugins must be
    // gone before the balance check, or the host objects they still hold would be reported.
    principal.Reset();
    exchange.Reset();
    server.Reset();
    player.Reset();
    EXPECT_EQ(Unbalanced({&serverContext, &options, &admin, &user, &password, &playerContext, &firstReply, &secondReply,
                          &firstRequest, &secondRequest, &prompt, &playerRequest}),
              "");
}

// The case of the response's hex digits must not matter, while the case of the password must: an
// upper-case response passes, but "Wonderland" fails. The names become part of the test names, so
// they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Flows, EndToEnd,
                         ::testing::Values(Case{"RightPassword", kPassword, false, nullptr, true},
                                           Case{"WrongPassword", "wonderlamd", false, nullptr, false},
                                           Case{"UpperCaseResponse", kPassword, true, nullptr, true},
                                           Case{"ClientWithItsOwnGuid", kPassword, false, kGuid, true},
                                           Case{"WrongPasswordInUpperCase", "Wonderland", true, kGuid, false}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
