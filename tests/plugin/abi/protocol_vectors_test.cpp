// The test vectors of docs/protocol.md that settle how a header is read or
// written, run through the loaded module byte for byte as the page gives them.
// A change here is a change of the page's promises: keep both in step.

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

// The tail shared by most server cases. The response in it belongs to alice's digest, this nonce
// and the GUID text GUIDLESS_CLIENT, so it verifies with that GUID or with none sent, and fails
// with any other. It stands last in the header, so whatever stops parsing earlier also loses the
// nonce and the response.
const std::string kRest = "nonce=\"93422351220\", response=\"30c412d59bb18f52bc85fed4ca9237ca\"";

class ProtocolVectors : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SharedModule().Loaded()) << SharedModule().Error(); }
};

// Each case puts one Authorization value before a fresh authenticator and reads the verdict from
// IsAuthorized. Where parsing stops matters as much as what it accepts: pairs before the stop
// count and pairs after it are lost. An over-long value at the end therefore leaves kAnswer
// verified, while the same value at the front ends unverified.
TEST_F(ProtocolVectors, AnswersAsTheServerSideReadsThem)
{
    // One character over the longest text accepted: the key cases below show 255 passing and 256
    // ending the parse.
    const std::string long256(256, 'a');
    struct Case {
        const char* what;
        std::string answer;
        bool verified;
    } cases[] = {
        {"no GUID: verified over GUIDLESS_CLIENT", "ZX8 username=\"alice\", " + kRest, true},
        {"a second nonce replaces the first", "ZX8 username=\"alice\", nonce=\"1\", GUID=\"GUIDLESS_CLIENT\", " + kRest,
         true},
        {"a later nonce spoils the answer", std::string(kAnswer) + ", nonce=\"1\"", false},
        {"a trailing over-long value: the pairs before it stand", std::string(kAnswer) + ", x=\"" + long256 + "\"",
         true},
        {"an over-long value first: nothing after it is read",
         "ZX8 x=\"" + long256 + "\", username=\"alice\", GUID=\"GUIDLESS_CLIENT\", " + kRest, false},
        {"nonceX is another parameter", std::string(kAnswer) + ", nonceX=\"1\"", true},
        {"the response in upper case",
         "ZX8 username=\"alice\", GUID=\"GUIDLESS_CLIENT\", nonce=\"93422351220\", "
         "response=\"30C412D59BB18F52BC85FED4CA9237CA\"",
         true},
        {"the answer's realm is not read",
         "ZX8 username=\"alice\", GUID=\"GUIDLESS_CLIENT\", realm=\"Elsewhere\", " + kRest, true},
        {"an empty GUID is composed as the empty text",
         "ZX8 username=\"alice\", GUID=\"\", nonce=\"93422351220\", response=\"26cf4fc5c6769416986f49be86e4c8ae\"",
         true},
        {"an empty GUID is not GUIDLESS_CLIENT", "ZX8 username=\"alice\", GUID=\"\", " + kRest, false},
        {"no user name: the store is asked for none", "ZX8 GUID=\"GUIDLESS_CLIENT\", " + kRest, false},
        {"a key of 255 counted after the blanks before its = are trimmed",
         "ZX8 " + std::string(255, 'k') + "   =\"x\", username=\"alice\", GUID=\"GUIDLESS_CLIENT\", " + kRest, true},
        {"a key of 256 ends parsing",
         "ZX8 " + std::string(256, 'k') + "=\"x\", username=\"alice\", GUID=\"GUIDLESS_CLIENT\", " + kRest, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostContext context;
        HostPropertySet options;
        HostRequest request;
        ServerReply reply;
        options.PutText(names::kRealm, kRealm);
        options.PutText(names::kDatabaseId, "users");
        context.Store().AddUser(kUser, kStoredDigest);
        request.RequestHeaders().PutText(names::kAnswerHeader, c.answer);
        {
            // The inner scope destroys the plug-in object, and with it the references it holds on
            // the host's objects, before the balance check below counts them.
            PluginObject plugin;
            // The context has to be attached first, since Configure without one is refused with
            // E_UNEXPECTED_CALL and would leave the exchange without realm or store.
            plugin.As<IAuthServerSetup>()->AttachServerContext(context.Unknown());
            plugin.As<IAuthServerSetup>()->Configure(&options);
            Ref<IAuthServerExchange> server = plugin.As<IAuthServerExchange>();
            server->Authenticate(reply.Reply(), request.Request());
            EXPECT_EQ(server->IsAuthorized(), c.verified ? 1 : 0);
        }
        EXPECT_EQ(Unbalanced({&context, &options, &request, &reply}), "");
    }
}

// The client half: a challenge goes in as a response header, and the answer comes out as a request
// header set stored on the request.
TEST_F(ProtocolVectors, ChallengesAsTheClientSideAnswersThem)
{
    struct Case {
        const char* what;
        std::string challenge;
        std::optional<std::string> guid;    // in the answer set, replacing the prompt's
        std::optional<std::string> answer;  // unset: no Authorization header
    } cases[] = {
        {"an empty realm is a realm", "ZX8 realm=\"\", nonce=\"93422351220\"", std::nullopt,
         "ZX8 username=\"alice\", GUID=\"GUIDLESS_CLIENT\", realm=\"\", nonce=\"93422351220\", "
         "response=\"9438d6c2a4d7daf650ca5f091136b7f2\""},
        {"no realm at all: no answer", "ZX8 nonce=\"93422351220\"", std::nullopt, std::nullopt},
        {"no nonce: no answer", "ZX8 realm=\"Sales Media\"", std::nullopt, std::nullopt},
        {"a realm with CR LF: no answer", "ZX8 realm=\"Sales\r\nMedia\", nonce=\"93422351220\"", std::nullopt,
         std::nullopt},
        {"a GUID with a quote: no answer", "ZX8 realm=\"Sales Media\", nonce=\"93422351220\"",
         std::string("{6F96\"19FF}"), std::nullopt},
        {"a GUID of 256 characters: no answer", "ZX8 realm=\"Sales Media\", nonce=\"93422351220\"",
         std::string(256, 'G'), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostRequest request;
        ClientReply reply;
        reply.password = kPassword;
        // Only the two GUID cases supply this. Both texts are unfit for a quoted header value, one
        // by its quote and one by its length, so they must suppress the answer.
        if (c.guid) reply.extra.push_back({names::kGuid, *c.guid});
        request.ResponseHeaders().PutText(names::kChallengeHeader, c.challenge);
        {
            PluginObject plugin;
            // HandleChallenge reports S_OK even when it gives no answer, so the result says
            // nothing about the case; the stored header set does.
            EXPECT_EQ(plugin.As<IAuthClientExchange>()->HandleChallenge(reply.Reply(), request.Request()), S_OK);
            // A header set is stored exactly once in either outcome. The assertion also guards the
            // index on the next line.
            ASSERT_EQ(request.StoredRequestHeaders().size(), 1u);
            const auto& stored = request.StoredRequestHeaders()[0];
            if (c.answer) {
                // The whole text is compared, so the order of the parameters, the separators and
                // the spaces are pinned along with the values.
                EXPECT_EQ(FindText(stored.texts, names::kAnswerHeader), *c.answer);
            } else {
                // Giving no answer still reaches the host, as a store call with a null set, and
                // not as a missing call.
                EXPECT_EQ(stored.set, nullptr);
            }
        }
        EXPECT_EQ(Unbalanced({&request, &reply}), "");
    }
}

// No case sends an Authorization header, so each exchange goes straight to writing a challenge
// from the configured realm and the nonce source.
TEST_F(ProtocolVectors, ChallengesAsTheServerSideWritesThem)
{
    struct Case {
        const char* what;
        std::optional<std::string> realm;
        bool nonceSource;
        std::optional<std::string> challenge;  // unset: refused with E_INVALIDARG
    } cases[] = {
        {"no realm configured", std::nullopt, true, "ZX8 realm=\"\", nonce=\"542\""},
        {"no nonce source", std::string(kRealm), false, "ZX8 realm=\"Sales Media\", nonce=\"Crappy_Nonce\""},
        {"a realm with a quote", std::string("Sales\"Media"), true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostContext context;
        HostPropertySet options;
        HostRequest request;
        ServerReply reply;
        // An unset realm leaves the property out altogether, which the module writes as realm=""
        // and does not refuse.
        if (c.realm) options.PutText(names::kRealm, *c.realm);
        // Without a nonce source the module falls back to a fixed nonce text, so the challenge is
        // still well formed.
        if (!c.nonceSource) context.Withhold(INonceSource::kIid);
        {
            PluginObject plugin;
            plugin.As<IAuthServerSetup>()->AttachServerContext(context.Unknown());
            plugin.As<IAuthServerSetup>()->Configure(&options);
            EXPECT_EQ(plugin.As<IAuthServerExchange>()->Authenticate(reply.Reply(), request.Request()),
                      c.challenge ? S_OK : E_INVALIDARG);
            if (c.challenge) {
                ASSERT_EQ(request.StoredResponseHeaders().size(), 1u);
                EXPECT_EQ(FindText(request.StoredResponseHeaders()[0].texts, names::kChallengeHeader), *c.challenge);
            } else {
                // A realm that cannot be quoted yields no header at all, not a shortened or
                // escaped one.
                EXPECT_TRUE(request.StoredResponseHeaders().empty());
            }
        }
        EXPECT_EQ(Unbalanced({&context, &options, &request, &reply}), "");
    }
}

}  // namespace
