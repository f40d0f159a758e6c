// Whole exchanges through the loaded module with the program's own pieces on the
// kit: the SQLite store in both timings, the nonce ledger, the preferences file,
// and a store that fails while serving.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/client.h"
#include "host/provisioning.h"
#include "host/random.h"
#include "host/server.h"
#include "tools/preference_store.h"
#include "tools/request_auth.h"
#include "tools/sqlite_credential_store.h"

namespace zx8tool {
namespace {

namespace fs = std::filesystem;
using zx8::host::Credentials;
using zx8::host::CredentialsCallback;
using zx8::host::Prompt;

// Gives each test a new folder, store file, preferences path and ledger, while the loaded module
// is shared by the suite. SetUp creates the store and the user alice; MakeServer and Answer then
// play the two sides of an exchange on them.
class SessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { module = new zx8::host::Module(zx8::host::Module::Load(ZX8_MODULE_PATH)); }
    static void TearDownTestSuite()
    {
        delete module;
        module = nullptr;
    }
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // module without checking it.
        ASSERT_TRUE(*module) << module->Message();
        std::string pattern = (fs::temp_directory_path() / "zx8-session-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so the folder is taken from
        // pattern only afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        file = folder / "users.db";
        // This store may create the file and gives it the realm R; the servers made later open the
        // same file with MustExist and no realm of their own.
        SqliteCredentialStore::Settings settings{file, SqliteStore::Mode::CreateIfMissing, "R", ReplyTiming::Deferred,
                                                 nullptr};
        const zx8::host::Provisioning provisioning(
            *module, {"R", std::make_shared<SqliteCredentialStore>(settings), file.string()});
        ASSERT_EQ(provisioning.SetPassword("alice", "pw"), zx8::host::Status(zx8::S_OK));
        preferences = std::make_shared<PreferenceStore>(folder / "prefs");
        ledger = std::make_shared<NonceLedger>();
    }
    void TearDown() override { fs::remove_all(folder); }

    // Servers made in one test share the file and the ledger, so a nonce used at one counts as
    // used for the next.
    zx8::host::Server MakeServer(ReplyTiming timing, ErrorSink errors = nullptr)
    {
        zx8::host::ServerOptions options;
        options.realm = "R";
        options.store = std::make_shared<SqliteCredentialStore>(
            SqliteCredentialStore::Settings{file, SqliteStore::Mode::MustExist, "", timing, std::move(errors)});
        options.nonces = ledger;
        // The callback holds its own shared pointer to the ledger, so the ledger lives as long as
        // the callback does. Without this module feature no callback is set, and the ledger passed
        // to AuthenticateRequest is what remains.
        if (module->TellsVerifiedNonce())
            options.nonceFresh = [ledger = ledger](std::string_view nonce) {
                return ledger->Consume(std::string(nonce));
            };
        return zx8::host::Server(*module, std::move(options));
    }

    // The Authorization value the client writes for a fresh challenge.
    std::string Answer(const zx8::host::Server& server, const std::string& password)
    {
        // A request without headers is refused with a challenge, and that challenge is what the
        // client answers.
        const ServerVerdict challenged = AuthenticateRequest(server, ledger.get(), {});
        EXPECT_FALSE(challenged.authorized);
        const zx8::host::Client client(*module, {preferences});
        const zx8::host::ClientAnswer answer =
            client.Answer(challenged.challenge.value_or(""), CredentialsCallback([password](const Prompt&) {
                              return std::optional<Credentials>({"alice", password});
                          }));
        // One prompt shows that the password came from the callback, asked once.
        EXPECT_EQ(answer.prompts, 1);
        return answer.authorization;
    }

    // Static because SetUpTestSuite runs before a fixture object exists.
    static zx8::host::Module* module;
    fs::path folder, file;
    std::shared_ptr<PreferenceStore> preferences;
    std::shared_ptr<NonceLedger> ledger;
};
zx8::host::Module* SessionTest::module = nullptr;

// In each round Answer opens a nonce, the first request uses it up, and the replay is given a new
// one. The two rounds share a ledger, so 2 nonces are open at the end.
TEST_F(SessionTest, VerifiedOnceInEitherStoreTimingThenReplayIsChallenged)
{
    for (ReplyTiming timing : {ReplyTiming::Inline, ReplyTiming::Deferred}) {
        const zx8::host::Server server = MakeServer(timing);
        const std::string authorization = Answer(server, "pw");
        const ServerVerdict verdict = AuthenticateRequest(server, ledger.get(), {{"Authorization", authorization}});
        EXPECT_TRUE(verdict.authorized) << verdict.note;
        EXPECT_EQ(verdict.user, "alice");
        EXPECT_FALSE(verdict.challenge);
        const ServerVerdict replay = AuthenticateRequest(server, ledger.get(), {{"Authorization", authorization}});
        EXPECT_FALSE(replay.authorized);
        EXPECT_FALSE(replay.broken);
        EXPECT_TRUE(replay.challenge);
        EXPECT_NE(replay.note.find("used already"), std::string::npos) << replay.note;
    }
    // Only the challenges that answered the two replays are still open.
    EXPECT_EQ(ledger->Outstanding(), 2u);
}

TEST_F(SessionTest, WrongPasswordAndAmbiguousAnswersAreChallenged)
{
    const zx8::host::Server server = MakeServer(ReplyTiming::Inline);
    // The answer is well formed but made with another password, so it counts as a plain refusal:
    // not broken, and with a new challenge to try again.
    const ServerVerdict wrong = AuthenticateRequest(server, ledger.get(), {{"Authorization", Answer(server, "nope")}});
    EXPECT_FALSE(wrong.authorized);
    EXPECT_FALSE(wrong.broken);
    EXPECT_EQ(wrong.note, "the answer did not verify");
    ASSERT_TRUE(wrong.challenge);

    const std::string good = Answer(server, "pw");
    // The names differ only in case and so are the same header. Even two equal, correct answers
    // are refused.
    const ServerVerdict twice =
        AuthenticateRequest(server, ledger.get(), {{"Authorization", good}, {"authorization", good}});
    EXPECT_FALSE(twice.authorized);
    EXPECT_EQ(twice.note, "more than one Authorization header");
    // Appends a second nonce parameter to a correct answer, which must then be refused and not
    // read by either of the two values.
    const ServerVerdict secondNonce =
        AuthenticateRequest(server, ledger.get(), {{"Authorization", good + ", nonce=\"1\""}});
    EXPECT_FALSE(secondNonce.authorized);
    EXPECT_TRUE(secondNonce.challenge);
}

// A store that cannot be read says nothing about the password, so the verdict is broken and
// carries no challenge that would make the client ask again.
TEST_F(SessionTest, StoreThatFailsWhileServingIsAFaultNotARefusal)
{
    for (ReplyTiming timing : {ReplyTiming::Inline, ReplyTiming::Deferred}) {
        std::string logged;
        // The deferred timing may report from another thread, hence the lock. The string and mutex
        // stand before the server because its sink refers to them and locals are destroyed in
        // reverse order.
        std::mutex mutex;
        const zx8::host::Server server = MakeServer(timing, [&](const std::string& message) {
            std::lock_guard lock(mutex);
            logged = message;
        });
        const std::string authorization = Answer(server, "pw");
        // The file goes away only after the answer is made, so the failure falls into the
        // verification. It is moved back before the checks, ready for the next round.
        fs::rename(file, folder / "moved.db");
        const ServerVerdict verdict = AuthenticateRequest(server, ledger.get(), {{"Authorization", authorization}});
        fs::rename(folder / "moved.db", file);
        EXPECT_FALSE(verdict.authorized);
        EXPECT_TRUE(verdict.broken) << verdict.note;
        EXPECT_FALSE(verdict.challenge);
        std::lock_guard lock(mutex);
        EXPECT_NE(logged.find("users.db"), std::string::npos) << logged;
    }
}

TEST_F(SessionTest, ClientGuidIsKeptScrambledAndSentInClear)
{
    const std::string authorization = Answer(MakeServer(ReplyTiming::Inline), "pw");
    // A second store object on the same path must find the GUID that the client put there during
    // Answer; a newly made one would not match the authorization below.
    const std::string guid = PreferenceStore(folder / "prefs").EnsureClientGuid();
    // 32 digits, 4 hyphens and 2 braces make 38.
    EXPECT_EQ(guid.size(), 38u);
    EXPECT_NE(authorization.find("GUID=\"" + guid + "\""), std::string::npos) << authorization;
    std::ifstream in(folder / "prefs");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find(guid), std::string::npos);
    EXPECT_NE(text.str().find("Rotuma=" + zx8::host::ScrambledGuid(guid)), std::string::npos);
}

}  // namespace
}  // namespace zx8tool
