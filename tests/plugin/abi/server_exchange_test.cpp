// The server half of ZX8 as a media-server host drives it: set-up, challenges,
// verification against the host's credential store, and every way an exchange
// can end, with every host object's count back at its start afterwards.

#include <gtest/gtest.h>

#include <climits>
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

// "ZX8 key="value", ..." from the pairs given.
std::string Zx8(std::initializer_list<std::pair<const char*, std::string>> pairs, const char* token = "ZX8 ")
{
    std::string text = token;
    for (const auto& [key, value] : pairs) {
        // The default token is four characters long, so the length tells whether a pair has been
        // written yet. "ZX8 " gives ZX8 username="alice", GUID=... and the three-character "ZX8"
        // gives ZX8username="alice", GUID=... with no comma in front either way. A token of five
        // characters or more would get a comma before its first key.
        if (text.size() > 4) text += ", ";
        text += std::string(key) + "=\"" + value + "\"";
    }
    return text;
}

// The exact challenge text expected: realm "Sales Media" and nonce "542" give ZX8 realm="Sales
// Media", nonce="542". Nothing is escaped, so it suits only texts without quotes.
std::string Challenge(const std::string& realm, const std::string& nonce)
{
    return "ZX8 realm=\"" + realm + "\", nonce=\"" + nonce + "\"";
}

std::string Upper(std::string text)
{
    // Only ASCII letters change, whatever the locale, and digits stay as they are: "30c4" becomes
    // "30C4".
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// A server host around one authenticator. Host objects come first: the plug-in
// object, declared last, goes before them.
struct ServerHost {
    // One log is shared by all the host objects, so that the order of calls on different objects
    // can be compared. It is declared first because the others hold its address and must be
    // destroyed before it.
    CallLog log;
    HostContext context;
    HostPropertySet options;
    ServerReply reply;
    HostRequest request;
    PluginObject plugin;
    // These three references are initialised from the plug-in object, so they must stay declared
    // after it. Members are destroyed in reverse order, which releases them before it.
    Ref<IAuthServerSetup> setup = plugin.As<IAuthServerSetup>();
    Ref<IAuthServerExchange> server = plugin.As<IAuthServerExchange>();
    Ref<IAuthPrincipal> principal = plugin.As<IAuthPrincipal>();

    // Every host starts with the shared log attached and alice's digest in the store. Nothing is
    // attached to the plug-in yet, so a test can still alter the host before calling Configure.
    ServerHost()
    {
        context.AttachLog(&log, "context");
        context.Manager().AttachLog(&log, "manager");
        context.Store().AttachLog(&log, "store");
        reply.AttachLog(&log, "reply");
        request.AttachLog(&log, "request");
        options.SetName("options");
        context.Store().AddUser(kUser, kStoredDigest);
    }
    CredentialStore& Store() { return context.Store(); }

    // Attaches the context and then configures, the order the module requires. A null argument
    // leaves that property out of the set, which differs from giving it an empty text. Both calls
    // must answer S_OK, even in the tests whose store cannot be opened.
    void Configure(const char* realm = kRealm, const char* storeName = "users")
    {
        EXPECT_EQ(setup->AttachServerContext(context.Unknown()), S_OK);
        if (realm != nullptr) options.PutText(names::kRealm, realm);
        if (storeName != nullptr) options.PutText(names::kDatabaseId, storeName);
        EXPECT_EQ(setup->Configure(&options), S_OK);
    }
    // Runs one exchange on the host's own request and reply. An empty optional sends no
    // Authorization header. Tests that run a second exchange bring their own request and reply, so
    // the records of the two stay apart.
    Result Authenticate(const std::optional<std::string>& authorization)
    {
        if (authorization) request.RequestHeaders().PutText(names::kAnswerHeader, *authorization);
        return server->Authenticate(reply.Reply(), request.Request());
    }
    // The user name the principal gives, or "(E_FAIL)" with a null out-parameter.
    std::string UserName() const { return Text(&IAuthPrincipal::GetUserName); }
    std::string Realm() const { return Text(&IAuthPrincipal::GetRealm); }
    // Each response header set stored on the request, as its one challenge text.
    std::vector<std::string> Challenges() const
    {
        std::vector<std::string> challenges;
        // A stored set that is not exactly one challenge text becomes a marker such as "(a set of
        // 2 texts)", so a comparison with the expected challenge fails with a readable message.
        for (const auto& stored : request.StoredResponseHeaders()) {
            if (stored.texts.size() == 1 && stored.texts[0].name == names::kChallengeHeader)
                challenges.push_back(stored.texts[0].value);
            else
                challenges.push_back("(a set of " + std::to_string(stored.texts.size()) + " texts)");
        }
        return challenges;
    }
    // Gives up the plug-in object; every host object must then be back at 0.
    std::string Finish()
    {
        // All four references must go, since any one of them keeps the plug-in object alive and
        // its hold on the host's objects with it. A test that queried a further interface has to
        // reset that reference before calling Finish.
        setup.Reset();
        server.Reset();
        principal.Reset();
        plugin.Reset();
        return Unbalanced({&context, &options, &reply, &request});
    }

private:
    // GetUserName and GetRealm have the same signature, so one member pointer serves both and they
    // are held to the same rule for the out-parameter.
    std::string Text(Result (ZX8_CALL IAuthPrincipal::*get)(IByteBuffer**)) const
    {
        // A non-null start value shows whether a failing getter really clears the out-parameter;
        // starting from null would hide a getter that leaves it untouched.
        IByteBuffer* out = reinterpret_cast<IByteBuffer*>(0x1);
        const Result r = (principal.Get()->*get)(&out);
        if (r != S_OK) return out == nullptr ? "(" + ResultName(r) + ")" : "(out-parameter not cleared)";
        // The getter hands over a reference. Adopting it releases the buffer when the function
        // returns, after its text has been read.
        Ref<IByteBuffer> held = Ref<IByteBuffer>::Adopt(out);
        return BufferText(out);
    }
};

class ServerExchange : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SharedModule().Loaded()) << SharedModule().Error(); }
};

// Everything needed is in the options except a context, so the refusal can come only from the
// missing context. A refused Configure must leave no trace: no reference on the options, no realm
// taken from them and no call on any host object.
TEST_F(ServerExchange, ConfigureNeedsAContextAndKeepsNothingWithout)
{
    ServerHost host;
    host.options.PutText(names::kRealm, kRealm);
    host.options.PutText(names::kDatabaseId, "users");
    EXPECT_EQ(host.setup->Configure(&host.options), E_UNEXPECTED_CALL);
    EXPECT_EQ(host.options.Refs(), 0);
    EXPECT_EQ(host.Realm(), "(E_FAIL)");
    EXPECT_TRUE(host.context.Calls().empty());
    EXPECT_EQ(host.Finish(), "");
}

TEST_F(ServerExchange, AttachServerContextHoldsTheContextAndItsPreferences)
{
    ServerHost host;
    EXPECT_EQ(host.setup->AttachServerContext(host.context.Unknown()), S_OK);
    EXPECT_EQ(host.context.Refs(), 2);  // the context, and it again as IPreferences
    // Attaching the same context again must release the earlier pair of references, so the count
    // stays at 2 and does not grow to 4. A null context then releases both.
    EXPECT_EQ(host.setup->AttachServerContext(host.context.Unknown()), S_OK);
    EXPECT_EQ(host.context.Refs(), 2);
    EXPECT_EQ(host.setup->AttachServerContext(nullptr), S_OK);
    EXPECT_EQ(host.context.Refs(), 0);

    // The preferences are optional: a context that does not offer them is still accepted, and only
    // the reference on the context itself is held.
    host.context.Withhold(IPreferences::kIid);
    EXPECT_EQ(host.setup->AttachServerContext(host.context.Unknown()), S_OK);
    EXPECT_EQ(host.context.Refs(), 1);
    EXPECT_EQ(host.Finish(), "");
}

// Two lifetimes are kept apart here. The property set held is the latest one given, while the
// realm and the store come from the first set that named them and outlive it.
TEST_F(ServerExchange, FirstConfigurationFixesRealmAndStoreAndOpensItOnce)
{
    ServerHost host;
    host.Configure(kRealm, "users");
    EXPECT_EQ(host.options.Refs(), 1);
    HostPropertySet later;
    later.PutText(names::kRealm, "Other");
    later.PutText(names::kDatabaseId, "others");
    EXPECT_EQ(host.setup->Configure(&later), S_OK);
    // The replaced set is released at once, although the realm read from it stays in force.
    EXPECT_EQ(host.options.Refs(), 0);
    EXPECT_EQ(later.Refs(), 1);
    EXPECT_EQ(host.Realm(), kRealm);
    EXPECT_EQ(host.context.ManagersCreated(), 1);
    // The second name, "others", is never opened: the store opened for "users" is kept, and no
    // second manager is created.
    EXPECT_EQ(host.context.Manager().Opened(), (std::vector<std::optional<std::string>>{"users"}));

    // Configuring with null only gives up the property set. It does not return the object to its
    // unconfigured state.
    EXPECT_EQ(host.setup->Configure(nullptr), S_OK);
    EXPECT_EQ(later.Refs(), 0);
    EXPECT_EQ(host.Realm(), kRealm);
    // The store is still there: a verification reaches it.
    EXPECT_EQ(host.Authenticate(kAnswer), S_OK);
    EXPECT_EQ(host.server->IsAuthorized(), 1);
    EXPECT_EQ(host.Finish(), "");
    // The host knows nothing of this second set, so Finish does not cover it. Its check comes
    // after the plug-in object is gone.
    EXPECT_TRUE(later.Balanced());
}

// Realm and store name are each fixed on their own, by the first set that carries them. Here the
// store comes from the first call and the realm from the second, whose "others" is ignored because
// a store is already open.
TEST_F(ServerExchange, RealmAndStoreNameMayComeFromDifferentConfigurations)
{
    ServerHost host;
    host.Configure(nullptr, "users");
    EXPECT_EQ(host.Realm(), "(E_FAIL)");
    HostPropertySet second;
    second.PutText(names::kRealm, kRealm);
    second.PutText(names::kDatabaseId, "others");
    EXPECT_EQ(host.setup->Configure(&second), S_OK);
    EXPECT_EQ(host.Realm(), kRealm);
    EXPECT_EQ(host.context.Manager().Opened().size(), 1u);
    EXPECT_EQ(host.Finish(), "");
    EXPECT_TRUE(second.Balanced());
}

TEST_F(ServerExchange, ChallengeCarriesRealmAndNonceFromTheNonceSource)
{
    struct Case {
        const char* name;
        // The nonce is the two signed numbers in decimal, written one after the other without a
        // separator: {5, 42} gives "542", {-1, 7} gives "-17" and {0, 0} gives "00".
        NoncePair nonce;
        bool nonceSource;
        const char* realm;
        std::string challenge;
    };
    const Case cases[] = {
        {"pair 5, 42", {5, 42}, true, kRealm, Challenge(kRealm, "542")},
        {"negative first number", {-1, 7}, true, kRealm, Challenge(kRealm, "-17")},
        {"extremes", {INT32_MIN, INT32_MAX}, true, kRealm, Challenge(kRealm, "-21474836482147483647")},
        {"zeros", {0, 0}, true, kRealm, Challenge(kRealm, "00")},
        {"no nonce source", {5, 42}, false, kRealm, Challenge(kRealm, "Crappy_Nonce")},
        {"no realm configured", {5, 42}, true, nullptr, Challenge("", "542")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerHost host;
        host.context.nonce = c.nonce;
        // Withheld before Configure attaches the context, so the module never gets to see the
        // interface, whether it asks for it early or late.
        if (!c.nonceSource) host.context.Withhold(INonceSource::kIid);
        host.Configure(c.realm);
        EXPECT_EQ(host.Authenticate(std::nullopt), S_OK);
        EXPECT_EQ(host.Challenges(), (std::vector<std::string>{c.challenge}));
        ASSERT_EQ(host.request.StoredResponseHeaders().size(), 1u);
        // The stored size counts the terminating zero, so it is one more than the length of the
        // text.
        EXPECT_EQ(host.request.StoredResponseHeaders()[0].texts[0].size, c.challenge.size() + 1);
        ASSERT_EQ(host.reply.Completions().size(), 1u);
        EXPECT_EQ(host.reply.Completions()[0].status, S_OK);
        EXPECT_EQ(host.reply.Completions()[0].request, host.request.Request());
        // The header has to be on the request before the host is told that the exchange is done,
        // since a host may send its response as soon as it hears so.
        EXPECT_LT(host.log.IndexOf("StoreResponseHeaders"), host.log.IndexOf("AuthenticationDone(S_OK)"));
        // One challenge draws one nonce. With the source withheld, no request is recorded.
        EXPECT_EQ(host.context.NonceRequests(), c.nonceSource ? 1 : 0);
        EXPECT_EQ(host.server->IsAuthorized(), 0);
        EXPECT_EQ(host.request.PrincipalCalls(), 0);
        EXPECT_TRUE(host.Store().Fetches().empty());
        // A missing realm is treated in two ways: the challenge writes it as empty text, while
        // GetRealm reports E_FAIL, so a principal can still tell that none was configured.
        if (c.realm == nullptr) {
            EXPECT_EQ(host.Realm(), "(E_FAIL)");
        }
        // The exchange is over: request and reply are no longer held.
        EXPECT_EQ(host.request.Refs(), 0);
        EXPECT_EQ(host.reply.Refs(), 0);
        EXPECT_EQ(host.Finish(), "");
    }
}

// One Authorization value against the store, answered at once or later.
struct Verification {
    const char* name;
    std::optional<std::string> authorization;
    bool authorized;
    // The outer optional says whether the store is asked at all, the inner one which user it is
    // asked for. So std::nullopt means no fetch, and std::optional<std::string>() means one fetch
    // that carries no user name.
    std::optional<std::optional<std::string>> fetched;  // user asked of the store; unset: no fetch
    // The status the store passes in its reply. What the fetch call itself returns is set
    // separately, through fetchAnswer.
    Result storeStatus = S_OK;
};

// An answer that carries the scheme token leads to a fetch even when its nonce, response or user
// name is missing; the refusal comes only after the store has replied. A header that is absent,
// too short or of another scheme is challenged without asking the store. An unknown user or a
// failing store refuses the answer whatever response was sent.
const Verification kVerifications[] = {
    {"correct response", kAnswer, true, std::optional<std::string>(kUser)},
    {"response in upper case",
     Zx8({{"username", kUser}, {"GUID", kGuidless}, {"nonce", kNonce}, {"response", Upper(kResponse)}}), true,
     std::optional<std::string>(kUser)},
    {"scheme token in lower case",
     Zx8({{"username", kUser}, {"GUID", kGuidless}, {"nonce", kNonce}, {"response", kResponse}}, "zx8 "), true,
     std::optional<std::string>(kUser)},
    {"token followed directly by the first key",
     Zx8({{"username", kUser}, {"GUID", kGuidless}, {"nonce", kNonce}, {"response", kResponse}}, "ZX8"), true,
     std::optional<std::string>(kUser)},
    {"wrong response",
     Zx8({{"username", kUser},
          {"GUID", kGuidless},
          {"nonce", kNonce},
          {"response", "30c412d59bb18f52bc85fed4ca9237cb"}}),
     false, std::optional<std::string>(kUser)},
    {"response one digit short",
     Zx8({{"username", kUser},
          {"GUID", kGuidless},
          {"nonce", kNonce},
          {"response", "30c412d59bb18f52bc85fed4ca9237c"}}),
     false, std::optional<std::string>(kUser)},
    {"response with a digit more",
     Zx8({{"username", kUser}, {"GUID", kGuidless}, {"nonce", kNonce}, {"response", std::string(kResponse) + "0"}}),
     false, std::optional<std::string>(kUser)},
    {"no response", Zx8({{"username", kUser}, {"GUID", kGuidless}, {"nonce", kNonce}}), false,
     std::optional<std::string>(kUser)},
    {"no nonce", Zx8({{"username", kUser}, {"GUID", kGuidless}, {"response", kResponse}}), false,
     std::optional<std::string>(kUser)},
    {"another client's GUID", Zx8({{"username", kUser}, {"GUID", kGuid}, {"nonce", kNonce}, {"response", kResponse}}),
     false, std::optional<std::string>(kUser)},
    {"unknown user", Zx8({{"username", "bob"}, {"GUID", kGuidless}, {"nonce", kNonce}, {"response", kResponse}}), false,
     std::optional<std::string>("bob")},
    {"unknown user, answered over a digest of zeros",
     Zx8({{"username", "bob"}, {"GUID", kGuidless}, {"nonce", kNonce}, {"response", kZeroDigestResponse}}), false,
     std::optional<std::string>("bob")},
    {"no user name", Zx8({{"GUID", kGuidless}, {"nonce", kNonce}, {"response", kResponse}}), false,
     std::optional<std::string>()},
    {"no user name, answered over a digest of zeros",
     Zx8({{"GUID", kGuidless}, {"nonce", kNonce}, {"response", kZeroDigestResponse}}), false,
     std::optional<std::string>()},
    {"store reports a failure", kAnswer, false, std::optional<std::string>(kUser), E_FAIL},
    {"store reports a failure, answered over a digest of zeros",
     Zx8({{"username", kUser}, {"GUID", kGuidless}, {"nonce", kNonce}, {"response", kZeroDigestResponse}}), false,
     std::optional<std::string>(kUser), E_FAIL},
    {"no Authorization header", std::nullopt, false, std::nullopt},
    {"two characters of the token", std::string("ZX"), false, std::nullopt},
    {"another scheme", std::string("Basic YWxpY2U6d29uZGVybGFuZA=="), false, std::nullopt},
    {"the token of another scheme", std::string("ZX9 username=\"alice\""), false, std::nullopt},
};

TEST_F(ServerExchange, VerificationTable)
{
    // Every row runs under both timings and must end the same way, so the outcome cannot depend on
    // whether the store replies inside Authenticate or after it has returned.
    for (ReplyTiming timing : {ReplyTiming::AtOnce, ReplyTiming::Later}) {
        for (const Verification& v : kVerifications) {
            SCOPED_TRACE(std::string(v.name) + (timing == ReplyTiming::Later ? ", store answers later" : ""));
            ServerHost host;
            host.Configure();
            host.Store().fetchTiming = timing;
            host.Store().fetchStatus = v.storeStatus;
            // S_OK in every row, refused answers included: the result says that the exchange was
            // taken up, not that the user was accepted.
            EXPECT_EQ(host.Authenticate(v.authorization), S_OK);
            if (v.fetched) {
                EXPECT_EQ(host.Store().Fetches(), (std::vector<std::optional<std::string>>{*v.fetched}));
            } else {
                EXPECT_TRUE(host.Store().Fetches().empty());
            }
            if (v.fetched && timing == ReplyTiming::Later) {
                // Awaiting the store: the exchange holds the reply and nothing is told yet.
                EXPECT_TRUE(host.reply.Completions().empty());
                EXPECT_EQ(host.reply.Refs(), 1);
                // Exactly one fetch was outstanding. Delivering it finishes the exchange, so the
                // checks that follow hold for both timings.
                EXPECT_EQ(host.Store().DeliverPending(), 1);
            }
            EXPECT_EQ(host.server->IsAuthorized(), v.authorized ? 1 : 0);
            EXPECT_EQ(host.UserName(), v.authorized ? std::string(kUser) : "(E_FAIL)");
            ASSERT_EQ(host.reply.Completions().size(), 1u);
            // A refused answer also completes with S_OK. The host learns the verdict from
            // IsAuthorized, or from finding a principal or a challenge on the request.
            EXPECT_EQ(host.reply.Completions()[0].status, S_OK);
            EXPECT_EQ(host.reply.Completions()[0].request, host.request.Request());
            if (v.authorized) {
                EXPECT_TRUE(host.Challenges().empty());
                // The principal set on the request is the plug-in object's own identity pointer,
                // and it must be in place before completion is reported.
                EXPECT_EQ(host.request.Principals(), (std::vector<IUnknown*>{host.plugin.Unknown()}));
                EXPECT_LT(host.log.IndexOf("SetPrincipal"), host.log.IndexOf("AuthenticationDone(S_OK)"));
            } else {
                // A refused answer is met with a new challenge, its nonce drawn from the source
                // again, and no principal is set.
                EXPECT_EQ(host.Challenges(), (std::vector<std::string>{Challenge(kRealm, "542")}));
                EXPECT_EQ(host.request.PrincipalCalls(), 0);
            }
            EXPECT_EQ(host.request.Refs(), 0);
            EXPECT_EQ(host.reply.Refs(), 0);
            EXPECT_EQ(host.Finish(), "");
        }
    }
}

// When the request cannot be read, the failure is both returned and reported through the reply,
// and the exchange ends there without a challenge or a fetch.
TEST_F(ServerExchange, RequestsThatCannotBeServedAreToldSo)
{
    struct Case {
        const char* name;
        bool nullRequest;
        bool requestContext;
        bool requestHeaders;
    };
    const Case cases[] = {
        {"null request", true, true, true},
        {"request without IRequestContext", false, false, true},
        {"request without header set", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerHost host;
        host.Configure();
        if (!c.requestContext) host.request.Withhold(IRequestContext::kIid);
        host.request.handsOutRequestHeaders = c.requestHeaders;
        // The answer is a correct one, so the failure can only come from the request itself.
        host.request.RequestHeaders().PutText(names::kAnswerHeader, kAnswer);
        IHostRequest* request = c.nullRequest ? nullptr : host.request.Request();
        EXPECT_EQ(host.server->Authenticate(host.reply.Reply(), request), E_UNEXPECTED_CALL);
        ASSERT_EQ(host.reply.Completions().size(), 1u);
        EXPECT_EQ(host.reply.Completions()[0].status, E_UNEXPECTED_CALL);
        // The completion hands back the very pointer that was passed in, so for the first case the
        // host is given null.
        EXPECT_EQ(host.reply.Completions()[0].request, request);
        EXPECT_TRUE(host.request.StoredResponseHeaders().empty());
        EXPECT_TRUE(host.Store().Fetches().empty());
        EXPECT_EQ(host.server->IsAuthorized(), 0);
        EXPECT_EQ(host.request.Refs(), 0);
        EXPECT_EQ(host.reply.Refs(), 0);
        EXPECT_EQ(host.Finish(), "");
    }
}

// With no reply object there is no one to report to, so the call is refused before the request is
// touched: nothing is called on it and no reference is taken.
TEST_F(ServerExchange, NullReplyIsRefusedWithoutAnyCall)
{
    ServerHost host;
    host.Configure();
    host.request.RequestHeaders().PutText(names::kAnswerHeader, kAnswer);
    EXPECT_EQ(host.server->Authenticate(nullptr, host.request.Request()), E_UNEXPECTED_CALL);
    EXPECT_TRUE(host.request.Calls().empty());
    EXPECT_EQ(host.request.Refs(), 0);
    EXPECT_TRUE(host.Store().Fetches().empty());
    EXPECT_EQ(host.Finish(), "");
}

// Configure tries to open the store and answers S_OK even when that fails. The lack of a reader
// shows only later, when a correct answer is challenged because nothing can check it.
TEST_F(ServerExchange, WithoutAStoreReaderAZx8AnswerIsChallenged)
{
    struct Case {
        const char* name;
        // Breaks one link in the chain from context to reader. Null breaks nothing and stands for
        // the case where no store name is configured.
        void (*breakStore)(ServerHost&);
    };
    const Case cases[] = {
        {"no DatabaseID", nullptr},
        {"context without factory", [](ServerHost& h) { h.context.Withhold(IObjectFactory::kIid); }},
        {"factory makes nothing", [](ServerHost& h) { h.context.createsManager = false; }},
        {"object is no manager", [](ServerHost& h) { h.context.Manager().Withhold(ICredentialStoreManager::kIid); }},
        {"store does not open", [](ServerHost& h) { h.context.Manager().opens = false; }},
        {"store without reader", [](ServerHost& h) { h.Store().Withhold(ICredentialStoreReader::kIid); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerHost host;
        // This must come before Configure, which opens the store; a link broken afterwards would
        // no longer matter.
        if (c.breakStore != nullptr) c.breakStore(host);
        host.Configure(kRealm, c.breakStore != nullptr ? "users" : nullptr);
        // The realm is taken up even though the store is not, so the challenge below can still
        // carry it.
        EXPECT_EQ(host.Realm(), kRealm);
        host.Authenticate(kAnswer);
        EXPECT_TRUE(host.Store().Fetches().empty());
        ASSERT_EQ(host.reply.Completions().size(), 1u);
        EXPECT_EQ(host.reply.Completions()[0].request, host.request.Request());
        EXPECT_EQ(host.Challenges(), (std::vector<std::string>{Challenge(kRealm, "542")}));
        EXPECT_EQ(host.server->IsAuthorized(), 0);
        EXPECT_EQ(host.UserName(), "(E_FAIL)");
        EXPECT_EQ(host.Finish(), "");
    }
}

TEST_F(ServerExchange, AuthenticateAnswersWhatTheStoreAnswered)
{
    // At once: the host hears the outcome before Authenticate returns.
    ServerHost host;
    host.Configure();
    // Neither S_OK nor a usual failure code, so seeing 1 come back from Authenticate proves that
    // the store's own return value is passed through.
    host.Store().fetchAnswer = 1;
    EXPECT_EQ(host.Authenticate(kAnswer), 1);
    EXPECT_EQ(host.reply.Completions().size(), 1u);
    EXPECT_EQ(host.server->IsAuthorized(), 1);
    EXPECT_EQ(host.Finish(), "");

    // A store that refuses and never answers leaves the exchange waiting; the
    // next Authenticate takes its place.
    ServerHost refused;
    refused.Configure();
    refused.Store().fetchTiming = ReplyTiming::Never;
    refused.Store().fetchAnswer = E_FAIL;
    EXPECT_EQ(refused.Authenticate(kAnswer), E_FAIL);
    EXPECT_TRUE(refused.reply.Completions().empty());
    // The failed return does not end the exchange: the reply stays held and uninformed, because
    // the store may still call back.
    EXPECT_EQ(refused.reply.Refs(), 1);
    ServerReply next;
    HostRequest plain;
    // The plain request carries no answer, so this exchange finishes at once with a challenge.
    // Starting it drops the reply held for the waiting one without completing it.
    EXPECT_EQ(refused.server->Authenticate(next.Reply(), plain.Request()), S_OK);
    EXPECT_EQ(refused.reply.Refs(), 0);
    EXPECT_TRUE(refused.reply.Completions().empty());
    EXPECT_EQ(next.Completions().size(), 1u);
    EXPECT_EQ(plain.StoredResponseHeaders().size(), 1u);
    refused.Store().ForgetPending();  // its reply keeps the authenticator alive
    EXPECT_EQ(refused.Finish(), "");
    EXPECT_EQ(Unbalanced({&next, &plain}), "");
}

// The verdict belongs to the plug-in object and not to one request: it outlives the exchange that
// set it and changes only when another answer is checked.
TEST_F(ServerExchange, AuthorizationCarriesOverUntilTheNextVerification)
{
    ServerHost host;
    host.Configure();
    EXPECT_EQ(host.Authenticate(kAnswer), S_OK);
    ASSERT_EQ(host.server->IsAuthorized(), 1);

    // A later request without an answer is let through: no challenge, no principal.
    ServerReply plainReply;
    HostRequest plain;
    EXPECT_EQ(host.server->Authenticate(plainReply.Reply(), plain.Request()), S_OK);
    ASSERT_EQ(plainReply.Completions().size(), 1u);
    EXPECT_EQ(plainReply.Completions()[0].status, S_OK);
    EXPECT_TRUE(plain.StoredResponseHeaders().empty());
    EXPECT_EQ(plain.PrincipalCalls(), 0);
    EXPECT_EQ(host.server->IsAuthorized(), 1);
    EXPECT_EQ(host.UserName(), kUser);

    // A wrong answer on the same object clears it.
    ServerReply wrongReply;
    HostRequest wrong;
    // The stored digest itself is sent as the response. It must not verify, and the failed check
    // withdraws the earlier authorization along with the user name.
    wrong.RequestHeaders().PutText(
        names::kAnswerHeader,
        Zx8({{"username", kUser}, {"GUID", kGuidless}, {"nonce", kNonce}, {"response", kStoredDigest}}));
    EXPECT_EQ(host.server->Authenticate(wrongReply.Reply(), wrong.Request()), S_OK);
    EXPECT_EQ(host.server->IsAuthorized(), 0);
    EXPECT_EQ(host.UserName(), "(E_FAIL)");
    EXPECT_EQ(wrong.StoredResponseHeaders().size(), 1u);
    EXPECT_EQ(wrong.PrincipalCalls(), 0);
    EXPECT_EQ(host.Finish(), "");
    EXPECT_EQ(Unbalanced({&plainReply, &plain, &wrongReply, &wrong}), "");
}

TEST_F(ServerExchange, SecondAuthenticateReplacesTheOneAwaitingTheStore)
{
    ServerHost host;
    host.Configure();
    host.Store().fetchTiming = ReplyTiming::Later;
    EXPECT_EQ(host.Authenticate(kAnswer), S_OK);
    ServerReply secondReply;
    HostRequest second;
    // Both requests carry the same correct answer, so the store reply fetched for the first can
    // verify the second. An exchange has no tie to the particular fetch it started.
    second.RequestHeaders().PutText(names::kAnswerHeader, kAnswer);
    EXPECT_EQ(host.server->Authenticate(secondReply.Reply(), second.Request()), S_OK);
    // The first reply is let go unanswered.
    EXPECT_EQ(host.reply.Refs(), 0);
    EXPECT_EQ(host.request.Refs(), 0);

    // The store's first answer concludes the second exchange; its second answer
    // finds nothing waiting and changes nothing.
    EXPECT_EQ(host.Store().DeliverPending(), 2);
    EXPECT_TRUE(host.reply.Completions().empty());
    ASSERT_EQ(secondReply.Completions().size(), 1u);
    EXPECT_EQ(secondReply.Completions()[0].request, second.Request());
    EXPECT_EQ(second.PrincipalCalls(), 1);
    EXPECT_EQ(host.request.PrincipalCalls(), 0);
    EXPECT_EQ(host.server->IsAuthorized(), 1);
    EXPECT_EQ(host.Finish(), "");
    EXPECT_EQ(Unbalanced({&secondReply, &second}), "");
}

TEST_F(ServerExchange, StoreAnswerWithNothingPendingHasNoEffect)
{
    ServerHost host;
    host.Configure();
    // The interface through which a store replies. The test calls it directly to play a store that
    // answers unasked or more than once.
    auto reader = host.plugin.As<ICredentialStoreReaderReply>();
    ASSERT_TRUE(reader);
    HostByteBuffer user = HostByteBuffer::OfText(kUser);
    HostByteBuffer digest = HostByteBuffer::OfText(kStoredDigest);

    // Before any exchange.
    EXPECT_EQ(reader->CredentialsFetched(S_OK, &user, &digest), S_OK);
    EXPECT_EQ(host.server->IsAuthorized(), 0);

    // After a verified exchange: a store answering twice.
    EXPECT_EQ(host.Authenticate(kAnswer), S_OK);
    ASSERT_EQ(host.server->IsAuthorized(), 1);
    EXPECT_EQ(reader->CredentialsFetched(S_OK, &user, &digest), S_OK);
    // Late replies are ignored in both directions: a failure arriving after the exchange has ended
    // does not withdraw the authorization either.
    EXPECT_EQ(reader->CredentialsFetched(E_FAIL, &user, nullptr), S_OK);
    EXPECT_EQ(host.server->IsAuthorized(), 1);
    EXPECT_EQ(host.UserName(), kUser);
    EXPECT_EQ(host.reply.Completions().size(), 1u);
    EXPECT_EQ(host.request.PrincipalCalls(), 1);
    EXPECT_EQ(host.request.StoredResponseHeaders().size(), 0u);
    // This is one more reference on the plug-in object. Left in place, it would keep the object
    // alive through Finish and the host's counts above 0.
    reader.Reset();
    EXPECT_EQ(host.Finish(), "");
    EXPECT_EQ(Unbalanced({&user, &digest}), "");
}

// GetPrincipal gives out the plug-in object's identity pointer with a reference of its own, and
// IAuthPrincipal is reached from it by query, as a host would do.
TEST_F(ServerExchange, PrincipalIsTheAuthenticatorItself)
{
    ServerHost host;
    host.Configure();
    EXPECT_EQ(host.Authenticate(kAnswer), S_OK);
    IUnknown* out = nullptr;
    ASSERT_EQ(host.server->GetPrincipal(&out), S_OK);
    Ref<IUnknown> principal = Ref<IUnknown>::Adopt(out);
    EXPECT_EQ(out, host.plugin.Unknown());
    auto asPrincipal = QueryRef<IAuthPrincipal>(out);
    ASSERT_TRUE(asPrincipal);
    IByteBuffer* realm = nullptr;
    ASSERT_EQ(asPrincipal->GetRealm(&realm), S_OK);
    EXPECT_EQ(BufferText(realm), kRealm);
    realm->Release();
    // Both references keep the plug-in object alive, so they are given up before Finish checks the
    // counts.
    asPrincipal.Reset();
    principal.Reset();
    EXPECT_EQ(host.Finish(), "");
}

// The response is computed over a GUID text, so each row shows which one the module used. A GUID
// in the answer comes first, then the server's preference, and GUIDLESS_CLIENT when there is
// neither. In the last row the response fits GUIDLESS_CLIENT but the preference takes its place,
// so the check fails.
TEST_F(ServerExchange, GuidComesFromTheAnswerOrElseTheServersPreference)
{
    struct Case {
        const char* name;
        const char* preference;  // the server's own GUID preference, if any
        std::string authorization;
        bool authorized;
    };
    const Case cases[] = {
        {"answer without GUID, no preference", nullptr,
         Zx8({{"username", kUser}, {"nonce", kNonce}, {"response", kResponse}}), true},
        {"answer without GUID, preference", kGuid,
         Zx8({{"username", kUser}, {"nonce", kShortNonce}, {"response", kGuidResponse}}), true},
        {"answer's GUID wins over the preference", kGuid,
         Zx8({{"username", kUser}, {"GUID", kGuidless}, {"nonce", kNonce}, {"response", kResponse}}), true},
        {"preference is not the answer's GUID", kGuid,
         Zx8({{"username", kUser}, {"nonce", kNonce}, {"response", kResponse}}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerHost host;
        // Set before Configure attaches the context, so the preference is already there when the
        // module first meets the context.
        if (c.preference != nullptr) host.context.SetGuidPreference(c.preference);
        host.Configure();
        EXPECT_EQ(host.Authenticate(c.authorization), S_OK);
        EXPECT_EQ(host.server->IsAuthorized(), c.authorized ? 1 : 0);
        EXPECT_EQ(host.Finish(), "");
    }
}

}  // namespace
