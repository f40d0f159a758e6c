// Whole exchanges through the loaded module with the host's own objects:
// preferences, replay protection and both reply timings.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/client_session.h"
#include "host/password_writer.h"
#include "host/preference_store.h"
#include "host/server_session.h"

namespace zx8host {
namespace {

namespace fs = std::filesystem;

class SessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { module = new PluginModule(ZX8_MODULE_PATH); }
    static void TearDownTestSuite()
    {
        delete module;
        module = nullptr;
    }
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "zx8-session-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        settings.realm = "R";
        settings.store = folder / "users.db";
        settings.nonces = std::make_shared<NonceLedger>();
        PasswordWrite write{settings.store, "R", SqliteStore::Mode::CreateIfMissing, ReplyTiming::Deferred, nullptr};
        std::string password = "pw";
        ASSERT_EQ(WritePassword(*module, write, "alice", password), zx8::S_OK);
        EXPECT_TRUE(password.empty());
        preferences = std::make_shared<PreferenceStore>(folder / "prefs");
    }
    void TearDown() override { fs::remove_all(folder); }

    // The Authorization header the client writes for a fresh challenge.
    std::string Answer(const std::string& password, ReplyTiming timing)
    {
        const ServerVerdict challenged = AuthenticateRequest(*module, settings, {});
        EXPECT_FALSE(challenged.authorized);
        ClientSettings client{preferences, timing, [password](zx8::IPropertySet*) {
                                  return PromptAnswer{"alice", password};
                              }};
        const ClientAnswer answer = AnswerChallenge(*module, client, {{"WWW-Authenticate", *challenged.challenge}});
        EXPECT_EQ(answer.prompts, 1);
        return answer.authorization;
    }

    static PluginModule* module;
    fs::path folder;
    ServerSettings settings;
    std::shared_ptr<PreferenceStore> preferences;
};
PluginModule* SessionTest::module = nullptr;

TEST_F(SessionTest, VerifiedOnceInEveryTimingThenReplayIsChallenged)
{
    for (ReplyTiming store : {ReplyTiming::Inline, ReplyTiming::Deferred}) {
        for (ReplyTiming prompt : {ReplyTiming::Inline, ReplyTiming::Deferred}) {
            settings.storeTiming = store;
            const std::string authorization = Answer("pw", prompt);
            const ServerVerdict verdict = AuthenticateRequest(*module, settings, {{"Authorization", authorization}});
            EXPECT_TRUE(verdict.authorized) << verdict.note;
            EXPECT_EQ(verdict.user, "alice");
            EXPECT_FALSE(verdict.challenge);
            const ServerVerdict replay = AuthenticateRequest(*module, settings, {{"Authorization", authorization}});
            EXPECT_FALSE(replay.authorized);
            EXPECT_TRUE(replay.challenge);
        }
    }
    // Only the challenges that answered the four replays are still open.
    EXPECT_EQ(settings.nonces->Outstanding(), 4u);
}

TEST_F(SessionTest, WrongPasswordAndAmbiguousAnswersAreChallenged)
{
    const ServerVerdict wrong =
        AuthenticateRequest(*module, settings, {{"Authorization", Answer("nope", ReplyTiming::Inline)}});
    EXPECT_FALSE(wrong.authorized);
    EXPECT_EQ(wrong.note, "the answer did not verify");
    ASSERT_TRUE(wrong.challenge);

    const std::string good = Answer("pw", ReplyTiming::Inline);
    const ServerVerdict twice =
        AuthenticateRequest(*module, settings, {{"Authorization", good}, {"authorization", good}});
    EXPECT_FALSE(twice.authorized);
    EXPECT_EQ(twice.note, "more than one Authorization header");
    const ServerVerdict secondNonce =
        AuthenticateRequest(*module, settings, {{"Authorization", good + ", nonce=\"1\""}});
    EXPECT_FALSE(secondNonce.authorized);
}

TEST_F(SessionTest, ClientGuidIsKeptScrambledAndSentInClear)
{
    const std::string authorization = Answer("pw", ReplyTiming::Inline);
    const std::string guid = PreferenceStore(folder / "prefs").EnsureClientGuid();
    EXPECT_EQ(guid.size(), 38u);
    EXPECT_NE(authorization.find("GUID=\"" + guid + "\""), std::string::npos) << authorization;
    std::ifstream in(folder / "prefs");
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_EQ(file.str().find(guid), std::string::npos);
    EXPECT_NE(file.str().find("Rotuma=" + ScrambledGuid(guid)), std::string::npos);
    EXPECT_EQ(UnscrambledGuid(ScrambledGuid(guid)), guid);
}

TEST_F(SessionTest, CancelledPromptWritesNoAnswer)
{
    const ServerVerdict challenged = AuthenticateRequest(*module, settings, {});
    ClientSettings client{preferences, ReplyTiming::Deferred, [](zx8::IPropertySet*) { return PromptAnswer{}; }};
    const ClientAnswer answer = AnswerChallenge(*module, client, {{"WWW-Authenticate", *challenged.challenge}});
    EXPECT_EQ(answer.authorization, "");
    EXPECT_EQ(answer.status, kPromptCancelled);
    EXPECT_EQ(answer.note, "no password was given");
}

}  // namespace
}  // namespace zx8host
