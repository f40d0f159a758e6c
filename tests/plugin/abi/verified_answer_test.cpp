// IVerifiedAnswer as a host's record of used nonces reads it: after a verification
// the nonce whose response the plug-in checked, which need not be the first
// "nonce" a second parser finds in the same header, and nothing otherwise.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "independent_host/all.h"
#include "interfaces/all.h"

namespace {

using namespace zx8;
using namespace independent_host;
using namespace independent_host::vectors;

// "ZX8 key="value", ..." from the pairs given, in order.
std::string Zx8(std::initializer_list<std::pair<const char*, std::string>> pairs)
{
    std::string text = names::kScheme;
    const char* separator = " ";
    for (const auto& [key, value] : pairs) {
        text += separator + std::string(key) + "=\"" + value + "\"";
        separator = ", ";
    }
    return text;
}

// What one call of the interface gave: the text and the buffer's Size(), or the
// result's name when it failed ("(E_UNEXPECTED_CALL)") with the out-parameter null.
struct Asked {
    std::string text;
    uint32_t size = 0;
};
Asked Ask(IVerifiedAnswer* verified, Result (ZX8_CALL IVerifiedAnswer::*get)(IByteBuffer**))
{
    IByteBuffer* out = reinterpret_cast<IByteBuffer*>(0x1);
    const Result r = (verified->*get)(&out);
    if (r != S_OK) return {out == nullptr ? "(" + ResultName(r) + ")" : "(out-parameter not cleared)"};
    Ref<IByteBuffer> held = Ref<IByteBuffer>::Adopt(out);
    return {BufferText(out), out->Size()};
}

// The host's reply, asking the interface from inside AuthenticationDone, where a
// host that records nonces learns that the exchange is over.
class AskingReply : public HostObject<IServerAuthReply> {
public:
    IVerifiedAnswer* verified = nullptr;  // borrowed from the test's Ref
    std::optional<std::string> nonceAtDone;
    Result ZX8_CALL AuthenticationDone(Result, IHostRequest*) override
    {
        nonceAtDone = Ask(verified, &IVerifiedAnswer::GetVerifiedNonce).text;
        return S_OK;
    }
};

// A configured server host around one authenticator; host objects first, so the
// plug-in object goes before them.
struct VerifyingHost {
    HostContext context;
    HostPropertySet options;
    AskingReply reply;
    std::vector<std::unique_ptr<HostRequest>> requests;  // one per exchange, kept while the plug-in may hold it
    PluginObject plugin;
    Ref<IAuthServerExchange> server = plugin.As<IAuthServerExchange>();
    Ref<IVerifiedAnswer> verified = plugin.As<IVerifiedAnswer>();

    VerifyingHost()
    {
        context.Store().AddUser(kUser, kStoredDigest);
        reply.verified = verified.Get();
        auto setup = plugin.As<IAuthServerSetup>();
        EXPECT_EQ(setup->AttachServerContext(context.Unknown()), S_OK);
        options.PutText(names::kRealm, kRealm);
        options.PutText(names::kDatabaseId, "users");
        EXPECT_EQ(setup->Configure(&options), S_OK);
    }
    // One exchange on a new request carrying the answer (none: a request without one).
    void Authenticate(const std::optional<std::string>& answer)
    {
        HostRequest& request = *requests.emplace_back(std::make_unique<HostRequest>());
        if (answer) request.RequestHeaders().PutText(names::kAnswerHeader, *answer);
        reply.nonceAtDone.reset();
        server->Authenticate(&reply, request.Request());
    }
    Asked Nonce() const { return Ask(verified.Get(), &IVerifiedAnswer::GetVerifiedNonce); }
    Asked User() const { return Ask(verified.Get(), &IVerifiedAnswer::GetVerifiedUserName); }
    std::string Finish()
    {
        reply.verified = nullptr;
        server.Reset();
        verified.Reset();
        plugin.Reset();
        std::string unbalanced = Unbalanced({&context, &options, &reply});
        for (const auto& request : requests) unbalanced += Unbalanced({request.get()});
        return unbalanced;
    }
};

class VerifiedAnswer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SharedModule().Loaded()) << SharedModule().Error(); }
};

TEST_F(VerifiedAnswer, GivesTheNonceTheResponseWasCheckedOver)
{
    const std::string fresh = "11112222";  // a nonce the host would take as unused
    const std::string overLong(300, '7');  // a pair the plug-in cannot read ends its reading
    struct Case {
        const char* name;
        std::string answer;
        std::string nonce;
    };
    const Case cases[] = {
        {"plain answer", kAnswer, kNonce},
        {"client's own GUID",
         Zx8({{"username", kUser}, {"GUID", kGuid}, {"nonce", kShortNonce}, {"response", kGuidResponse}}), kShortNonce},
        {"a nonceX key beside the nonce",
         Zx8({{"username", kUser}, {"nonceX", fresh}, {"GUID", kGuidless}, {"nonce", kNonce}, {"response", kResponse}}),
         kNonce},
        {"a nonceX key after the nonce",
         Zx8({{"username", kUser}, {"GUID", kGuidless}, {"nonce", kNonce}, {"response", kResponse}, {"nonceX", fresh}}),
         kNonce},
        {"a fresh nonce before the one used",
         Zx8({{"username", kUser}, {"nonce", fresh}, {"GUID", kGuidless}, {"nonce", kNonce}, {"response", kResponse}}),
         kNonce},
        {"the one used in another letter case",
         Zx8({{"username", kUser}, {"nonce", fresh}, {"GUID", kGuidless}, {"NONCE", kNonce}, {"response", kResponse}}),
         kNonce},
        {"a fresh nonce behind an over-long pair",
         Zx8({{"username", kUser},
              {"GUID", kGuidless},
              {"nonce", kNonce},
              {"response", kResponse},
              {"nonce", overLong},
              {"nonce", fresh}}),
         kNonce},
    };
    for (ReplyTiming timing : {ReplyTiming::AtOnce, ReplyTiming::Later}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (timing == ReplyTiming::Later ? ", store answers later" : ""));
            VerifyingHost host;
            host.context.Store().fetchTiming = timing;
            host.Authenticate(c.answer);
            if (timing == ReplyTiming::Later) {
                // Awaiting the store: nothing is verified yet.
                EXPECT_EQ(host.Nonce().text, "(E_UNEXPECTED_CALL)");
                EXPECT_EQ(host.context.Store().DeliverPending(), 1);
            }
            ASSERT_EQ(host.server->IsAuthorized(), 1);
            EXPECT_EQ(host.reply.nonceAtDone, c.nonce);
            const Asked nonce = host.Nonce();
            EXPECT_EQ(nonce.text, c.nonce);
            EXPECT_EQ(nonce.size, c.nonce.size() + 1);
            EXPECT_EQ(host.User().text, kUser);
            EXPECT_EQ(host.Finish(), "");
        }
    }
}

TEST_F(VerifiedAnswer, AnswersNothingUnlessTheLastAuthenticateVerified)
{
    const std::string wrong =
        Zx8({{"username", kUser}, {"GUID", kGuidless}, {"nonce", kNonce}, {"response", kStoredDigest}});
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> answers;  // one exchange each
        Result storeStatus = S_OK;
    };
    const Case cases[] = {
        {"new object", {}},
        {"refused answer", {wrong}},
        {"store failure", {kAnswer}, E_FAIL},
        {"challenged request", {std::nullopt}},
        {"verified, then a request let through on that verdict", {kAnswer, std::nullopt}},
        {"verified, then refused", {kAnswer, wrong}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VerifyingHost host;
        host.context.Store().fetchStatus = c.storeStatus;
        for (const auto& answer : c.answers) host.Authenticate(answer);
        EXPECT_EQ(host.Nonce().text, "(E_UNEXPECTED_CALL)");
        EXPECT_EQ(host.User().text, "(E_UNEXPECTED_CALL)");
        if (!c.answers.empty()) {
            EXPECT_EQ(host.reply.nonceAtDone, "(E_UNEXPECTED_CALL)");
        }
        EXPECT_EQ(host.verified->GetVerifiedNonce(nullptr), E_POINTER);
        EXPECT_EQ(host.verified->GetVerifiedUserName(nullptr), E_POINTER);
        EXPECT_EQ(host.Finish(), "");
    }
}

TEST_F(VerifiedAnswer, BuffersKeptByTheHostStayAsTheyWereAndCountsReturn)
{
    VerifyingHost host;
    const uint32_t start = host.plugin.Count();
    host.Authenticate(kAnswer);
    IByteBuffer* firstNonce = nullptr;
    IByteBuffer* firstUser = nullptr;
    ASSERT_EQ(host.verified->GetVerifiedNonce(&firstNonce), S_OK);
    ASSERT_EQ(host.verified->GetVerifiedUserName(&firstUser), S_OK);

    // The next verified answer carries another nonce; what the host kept is unchanged.
    host.Authenticate(Zx8({{"username", kUser}, {"GUID", kGuid}, {"nonce", kShortNonce}, {"response", kGuidResponse}}));
    ASSERT_EQ(host.server->IsAuthorized(), 1);
    EXPECT_EQ(host.Nonce().text, kShortNonce);
    EXPECT_EQ(BufferText(firstNonce), kNonce);
    EXPECT_EQ(BufferText(firstUser), kUser);
    // Asked again and again, each time with a reference of the caller's own.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(host.Nonce().text, kShortNonce);

    EXPECT_EQ(firstNonce->Release(), 0u);
    EXPECT_EQ(firstUser->Release(), 0u);
    EXPECT_EQ(host.plugin.Count(), start);
    EXPECT_EQ(host.Finish(), "");
}

TEST_F(VerifiedAnswer, StoreAnsweringForNoUserNameGivesTheNonceButNoUser)
{
    VerifyingHost host;
    host.context.Store().fetchTiming = ReplyTiming::Never;
    host.Authenticate(Zx8({{"GUID", kGuidless}, {"nonce", kNonce}, {"response", kResponse}}));
    // The store's answer, given by the test as a store that finds a digest for a null user.
    auto storeReply = host.plugin.As<ICredentialStoreReaderReply>();
    HostByteBuffer digest = HostByteBuffer::OfText(kStoredDigest);
    EXPECT_EQ(storeReply->CredentialsFetched(S_OK, nullptr, &digest), S_OK);
    ASSERT_EQ(host.server->IsAuthorized(), 1);
    EXPECT_EQ(host.Nonce().text, kNonce);
    EXPECT_EQ(host.User().text, "(E_FAIL)");
    storeReply.Reset();
    host.context.Store().ForgetPending();
    EXPECT_EQ(host.Finish(), "");
    EXPECT_TRUE(digest.Balanced());
}

}  // namespace
