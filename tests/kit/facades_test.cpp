// The server, client and provisioning facades through the loaded module, with a
// store in memory that answers at once, later, with a fault, or never.

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "host/client.h"
#include "host/provisioning.h"
#include "host/random.h"
#include "host/server.h"
#include "interfaces/names.h"
#include "memory_store.h"
#include "shared/loaded_module_test.h"

namespace kittest {
namespace {

using namespace zx8::host;
using Mode = MemoryStore::Mode;

// A nonce source that gives the same pair each time, so a whole challenge can be compared as text.
// Clearing working makes Next report failure although the pair is still filled in.
class FixedNonces final : public NonceSource {
public:
    bool Next(zx8::NoncePair& pair) noexcept override
    {
        pair = zx8::NoncePair{934223, 51220};
        return working;
    }
    bool working = true;
};

// The callback holds its own copies of both strings, so it can outlive the arguments and give the
// same credentials at each prompt.
CredentialsCallback Give(std::string user, std::string password)
{
    return [user, password](const Prompt&) { return std::optional<Credentials>({user, password}); };
}

// Gives each test a loaded module and a store that already holds alice with the password "secret"
// in realm "Media". Several tests check the store's use_count, so an extra shared_ptr copy kept in
// the fixture or its helpers would change their numbers.
class FacadeTest : public zx8::testing::LoadedModuleTest {
protected:
    void SetUp() override
    {
        LoadedModuleTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so this stops before
        // Loaded() is used without a module.
        if (HasFatalFailure()) return;
        ASSERT_EQ(Provisioning(Loaded(), {"Media", store}).SetPassword("alice", "secret"), Status(zx8::S_OK));
    }
    // The store's threads end while the test still holds it: none of them is left to destroy it.
    void TearDown() override { store->JoinThreads(); }

    // Servers made here share the fixture's store and realm. A null fresh leaves the server
    // without a freshness check.
    Server MakeServer(std::function<bool(std::string_view)> fresh = nullptr) const
    {
        ServerOptions options;
        options.realm = "Media";
        options.store = store;
        options.nonceFresh = std::move(fresh);
        return Server(Loaded(), std::move(options));
    }
    std::string AnswerFor(const Server& server, const std::string& user, const std::string& password) const
    {
        const ChallengeResult challenge = server.Challenge();
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(challenge.status) << challenge.status.Text();
        return Client(Loaded(), {preferences}).Answer(challenge.value, Give(user, password)).authorization;
    }

    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();
};

TEST_F(FacadeTest, ProvisioningHandsTheStoreOnlyTheStoredDigest)
{
    const std::map<std::string, std::string> kept = store->Digests();
    // The one entry is alice, put there by SetUp.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(IsStoredDigest(kept.at("alice"))) << kept.at("alice");
    EXPECT_EQ(kept.at("alice").find("secret"), std::string::npos);

    const Provisioning provisioning(Loaded(), {"Media", store});
    EXPECT_EQ(provisioning.SetPassword("", "pw"), Status(zx8::E_INVALIDARG));
    // The explicit length 4 keeps the null character inside the name; without it the view would
    // end at "bo".
    EXPECT_EQ(provisioning.SetPassword(std::string_view("bo\0b", 4), "pw"), Status(zx8::E_INVALIDARG));
    store->refusePut = true;
    EXPECT_FALSE(provisioning.SetPassword("bob", "pw"));
    store->refusePut = false;
    // Still just alice: the rejected names and the refused Put left nothing behind.
    EXPECT_EQ(store->Digests().size(), 1u);
    EXPECT_EQ(provisioning.RemoveUser("alice"), Status(zx8::S_OK));
    // The first removal took the entry, so the second finds none and must say so.
    EXPECT_EQ(provisioning.RemoveUser("alice"), Status(zx8::E_FAIL));
    EXPECT_EQ(Provisioning(Loaded(), {"Media", nullptr}).SetPassword("bob", "pw"), Status(zx8::E_UNEXPECTED_CALL));
}

TEST_F(FacadeTest, RightPasswordVerifiesWrongOneAndStrangerAreRefusedInEveryStoreTiming)
{
    for (Mode mode : {Mode::Now, Mode::Thread}) {
        store->SetMode(mode);
        const Server server = MakeServer();
        const std::string authorization = AnswerFor(server, "alice", "secret");
        const Verification good = server.Verify(authorization);
        EXPECT_EQ(good.verdict, Verdict::Verified) << good.detail;
        EXPECT_EQ(good.user, "alice");
        EXPECT_TRUE(good.challenge.empty());
        // Modules differ in whether they tell the verified nonce. One that does must name the
        // nonce the client sent, and one that does not must leave the field empty.
        if (Loaded().TellsVerifiedNonce()) {
            ASSERT_TRUE(good.nonce);
            EXPECT_NE(authorization.find("nonce=\"" + *good.nonce + "\""), std::string::npos) << authorization;
        } else {
            EXPECT_FALSE(good.nonce);
        }
        // A known user with a wrong password and an unknown user with a right-looking one get the
        // same checks, so the verdict does not tell which part was wrong.
        for (const auto& [user, password] : {std::pair{"alice", "wrong"}, std::pair{"mallory", "secret"}}) {
            const Verification refused = server.Verify(AnswerFor(server, user, password));
            EXPECT_EQ(refused.verdict, Verdict::Refused) << user << ": " << refused.detail;
            // rfind with position 0 tests for a prefix. The nonce after it is random and cannot be
            // compared in full.
            EXPECT_EQ(refused.challenge.rfind("ZX8 realm=\"Media\", nonce=\"", 0), 0u) << refused.challenge;
            EXPECT_TRUE(refused.user.empty());
        }
    }
    // Every exchange let go of everything it held: only this test holds the store.
    store->JoinThreads();
    EXPECT_EQ(store.use_count(), 1);
}

TEST_F(FacadeTest, AStoreThatFailsIsAFaultNeverARefusal)
{
    // Made while the store still works, so the faults below come from Verify's lookup and not from
    // preparing the answer.
    const std::string authorization = AnswerFor(MakeServer(), "alice", "secret");
    for (Mode mode : {Mode::Fault, Mode::Drop, Mode::Throw}) {
        store->SetMode(mode);
        const Verification v = MakeServer().Verify(authorization);
        // The mode is printed as its number so that a failure shows which pass of the loop it came
        // from.
        EXPECT_EQ(v.verdict, Verdict::Fault) << static_cast<int>(mode);
        EXPECT_FALSE(v.detail.empty());
        EXPECT_TRUE(v.challenge.empty());
        EXPECT_TRUE(v.user.empty());
    }
    ServerOptions storeless;
    storeless.realm = "Media";
    // A server with no store at all cannot judge the answer either, so it reports a fault too.
    EXPECT_EQ(Server(Loaded(), storeless).Verify(authorization).verdict, Verdict::Fault);
    // The servers above were temporaries, so a count over 1 would mean that a failed exchange
    // still holds the store.
    EXPECT_EQ(store.use_count(), 1);
}

TEST_F(FacadeTest, AStoreThatAnswersAfterTheCallReturnedCompletesTheExchangeThen)
{
    const Server server = MakeServer();
    const std::string authorization = AnswerFor(server, "alice", "secret");
    // Set after the answer is made and before VerifyLater, so that this lookup is the one held
    // back.
    store->SetMode(Mode::Held);
    std::promise<Verification> done;
    // The callback refers to the local promise, so done must live until the callback has run;
    // result.get() below waits for that.
    server.VerifyLater(authorization, [&done](Verification v) { done.set_value(std::move(v)); });
    std::future<Verification> result = done.get_future();
    // A wait of zero seconds just polls: timeout proves that VerifyLater returned before the
    // exchange was complete.
    EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    ASSERT_EQ(store->HeldCount(), 1u);
    // The held lookup is answered from another thread, so the exchange must be able to finish away
    // from the thread that began it.
    std::thread([this] { store->ReleaseHeld(); }).join();
    const Verification v = result.get();
    EXPECT_EQ(v.verdict, Verdict::Verified) << v.detail;
    EXPECT_EQ(v.user, "alice");
    // This test's, the server's options, and its one idle exchange kept for the next.
    EXPECT_EQ(store.use_count(), 3);
}

TEST_F(FacadeTest, ChallengeCarriesTheRealmAndTheNonceSourcesPair)
{
    auto nonces = std::make_shared<FixedNonces>();
    ServerOptions options;
    options.realm = "Media";
    options.nonces = nonces;
    const Server server(Loaded(), options);
    // The two numbers are written one after the other with no separator: 934223 and 51220 give
    // 93422351220.
    EXPECT_EQ(server.Challenge().value, "ZX8 realm=\"Media\", nonce=\"93422351220\"");
    nonces->working = false;  // a source without a nonce gives one no ledger has issued
    EXPECT_EQ(server.Challenge().value, "ZX8 realm=\"Media\", nonce=\"00\"");
    const Server random = MakeServer();
    // With the default source, two challenges in a row must not repeat a nonce.
    EXPECT_NE(random.Challenge().value, random.Challenge().value);
    // A negative half keeps its sign: -1 followed by 7 reads -17.
    EXPECT_EQ(NonceText({-1, 7}), "-17");
}

TEST_F(FacadeTest, BadAnswersAreRefusedWithAChallenge)
{
    const Server server = MakeServer();
    const std::string good = AnswerFor(server, "alice", "secret");
    // In order: nothing, another scheme, the bare scheme name, a malformed body, a good answer
    // with a null character appended, and a 5000-character user name.
    const std::string answers[] = {"",
                                   "Basic YWxpY2U6c2VjcmV0",
                                   "ZX8",
                                   "ZX8 ====\"\"\"",
                                   good + std::string(1, '\0'),
                                   "ZX8 username=\"" + std::string(5000, 'a') + "\""};
    for (const std::string& answer : answers) {
        const Verification v = server.Verify(answer);
        EXPECT_EQ(v.verdict, Verdict::Refused) << answer.substr(0, 40) << ": " << v.detail;
        EXPECT_EQ(v.challenge.rfind("ZX8 realm=\"Media\"", 0), 0u);
    }
    // The appended null character alone turns a good answer into an invalid argument. The explicit
    // std::string keeps it, where a literal would lose it.
    EXPECT_EQ(server.Verify(good + std::string(1, '\0')).status, Status(zx8::E_INVALIDARG));
}

TEST_F(FacadeTest, AStaleNonceIsRefusedWithAFreshChallenge)
{
    // Declared before the server, whose callback refers to it, so it is destroyed after the
    // server.
    std::vector<std::string> asked;
    const Server server = MakeServer([&asked](std::string_view nonce) {
        asked.emplace_back(nonce);
        return false;
    });
    const Verification v = server.Verify(AnswerFor(server, "alice", "secret"));
    if (!Loaded().TellsVerifiedNonce()) {
        // Without the module's word on the nonce, a freshness check cannot be kept.
        EXPECT_EQ(v.verdict, Verdict::Fault);
        EXPECT_TRUE(asked.empty());
        return;
    }
    EXPECT_EQ(v.verdict, Verdict::Refused);
    // The answer is otherwise right, so the ledger is asked exactly once and its false alone
    // causes the refusal.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(v.challenge.rfind("ZX8 realm=\"Media\", nonce=\"", 0), 0u);
    // The new challenge must not offer the nonce just refused, or the client's next answer would
    // be stale as well.
    EXPECT_EQ(v.challenge.find("nonce=\"" + asked[0] + "\""), std::string::npos);

    // A ledger that throws cannot tell: a fault, and the call still returns.
    const Server throwing = MakeServer([](std::string_view) -> bool { throw std::runtime_error("ledger down"); });
    const Verification unchecked = throwing.Verify(AnswerFor(throwing, "alice", "secret"));
    EXPECT_EQ(unchecked.verdict, Verdict::Fault);
    EXPECT_TRUE(unchecked.user.empty());
    EXPECT_TRUE(unchecked.challenge.empty());
}

TEST_F(FacadeTest, ClientKeepsItsGuidInThePreferencesAndSendsItInClear)
{
    const Client client(Loaded(), {preferences});
    const std::string guid = client.Guid();
    // 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters.
    ASSERT_EQ(guid.size(), 38u);
    // A second call must return the kept GUID, not make a new one.
    EXPECT_EQ(client.Guid(), guid);
    const std::optional<std::string> kept = preferences->Read(zx8::names::kGuidPreference);
    ASSERT_TRUE(kept);
    // The preferences hold the scrambled form, while the authorization checked below carries the
    // GUID as it is.
    EXPECT_EQ(*kept, ScrambledGuid(guid));
    const ClientAnswer answer = client.Answer(MakeServer().Challenge().value, Give("alice", "secret"));
    EXPECT_NE(answer.authorization.find("GUID=\"" + guid + "\""), std::string::npos) << answer.authorization;
    EXPECT_EQ(answer.prompts, 1);
    // Without preferences there is nowhere to keep a GUID, so the client reports an empty one.
    EXPECT_EQ(Client(Loaded(), {}).Guid(), "");
}

TEST_F(FacadeTest, ClientPromptCancelledAnsweredLaterOrNeverAsked)
{
    const Client client(Loaded(), {preferences});
    const std::string challenge = MakeServer().Challenge().value;

    const ClientAnswer cancelled =
        client.Answer(challenge, CredentialsCallback([](const Prompt& prompt) {
                          EXPECT_EQ(prompt.realm, "Media");
                          EXPECT_NE(FillPrompt(prompt, "/a").find("Media"), std::string::npos);
                          // An empty optional is how a CredentialsCallback says that the user
                          // cancelled.
                          return std::optional<Credentials>();
                      }));
    EXPECT_EQ(cancelled.status, Status(kPromptCancelled));
    EXPECT_TRUE(cancelled.authorization.empty());
    EXPECT_EQ(cancelled.detail, "no password was given");

    // Lives outside the callback so that it can be joined after Answer returns; destroying a
    // joinable std::thread would end the program.
    std::thread later;
    const ClientAnswer answered = client.Answer(
        challenge, PromptCallback([&later](const Prompt&, CredentialsCompletion done) {
            // The completion moves into the thread, so it is still pending when the callback
            // returns and Answer has to wait for Give.
            later = std::thread([done = std::move(done)]() mutable { done.Give(Credentials{"alice", "secret"}); });
        }));
    later.join();
    EXPECT_EQ(answered.authorization.rfind("ZX8 username=\"alice\"", 0), 0u) << answered.authorization;
    EXPECT_EQ(MakeServer().Verify(answered.authorization).verdict, Verdict::Verified);

    // The completion is destroyed unanswered as the callback ends, which counts as a cancel and
    // keeps Answer from waiting forever.
    const ClientAnswer dropped = client.Answer(challenge, PromptCallback([](const Prompt&, CredentialsCompletion) {}));
    EXPECT_EQ(dropped.status, Status(kPromptCancelled));

    for (const char* other : {"Basic realm=\"Media\"", "", "ZX9 realm=\"Media\""}) {
        const ClientAnswer none = client.Answer(other, Give("alice", "secret"));
        EXPECT_TRUE(none.authorization.empty()) << other;
        // A challenge that is not for this scheme must not make the user type a password.
        EXPECT_EQ(none.prompts, 0) << other;
    }
    EXPECT_EQ(preferences.use_count(), 2);  // this test's and the client's options
}

// A plain TEST, since it loads its own modules and most of them are meant to fail.
TEST(ModuleLoading, EachWayOfFailingIsToldApart)
{
    const std::pair<const char*, LoadError> cases[] = {
        {ZX8_MISSING_FILE, LoadError::MissingFile},
        {ZX8_NOT_A_LIBRARY, LoadError::NotLoadable},
        {ZX8_NO_EXPORTS_MODULE, LoadError::MissingExports},
        {ZX8_NO_AUTHENTICATOR_MODULE, LoadError::NotAnAuthenticator},
    };
    for (const auto& [file, error] : cases) {
        const Module module = Module::Load(file);
        EXPECT_FALSE(module.Loaded()) << file;
        EXPECT_EQ(module.Error(), error) << file << ": " << module.Message();
        // The message must name the file, at least by the last part of its path.
        EXPECT_NE(module.Message().find(std::filesystem::path(file).filename().string()), std::string::npos)
            << module.Message();
        // Facades over a module that did not load answer, and do not crash.
        EXPECT_EQ(Server(module, {}).Verify("ZX8 username=\"a\"").verdict, Verdict::Fault);
        EXPECT_TRUE(Client(module, {}).Answer("ZX8 realm=\"R\"", Give("a", "b")).authorization.empty());
        ComPtr<zx8::IUnknown> object;
        // Create on a module that did not load returns an error instead of calling into it.
        EXPECT_EQ(module.Create(object), Status(zx8::E_UNEXPECTED_CALL));
    }
    Module loaded = Module::Load(ZX8_MODULE_PATH);
    ASSERT_TRUE(loaded) << loaded.Message();
    EXPECT_EQ(loaded.Identity().protocol, "ZX8");
    EXPECT_EQ(VersionText(loaded.Identity().version), "6.0.7.146");
    Module moved = std::move(loaded);
    // Reading loaded after the move is intended: the source must report that it no longer holds
    // the module.
    EXPECT_FALSE(loaded.Loaded());
    EXPECT_TRUE(moved.Loaded());
}

}  // namespace
}  // namespace kittest
