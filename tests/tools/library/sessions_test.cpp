// Whole exchanges through the loaded module with the program's own pieces on the
// kit: the gate and the request handler over the SQLite store in both timings,
// the nonces, the preferences file, and a store that fails while serving.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <sstream>

#include "host/client.h"
#include "host/file_preferences.h"
#include "host/provisioning.h"
#include "host/random.h"
#include "host/used_nonces.h"
#include "shared/loaded_module_test.h"
#include "tools/auth/server_gate.h"
#include "tools/http/request_handler.h"
#include "tools/store/deferred_user_store.h"
#include "tools/store/sqlite/sqlite_user_store.h"

namespace zx8tool {
namespace {

namespace fs = std::filesystem;
using zx8::host::Credentials;
using zx8::host::CredentialsCallback;
using zx8::host::Prompt;

// A server's gate and handler over one store, the used nonces kept where the test sees them.
struct Serving {
    Serving(const zx8::host::Module& module, std::shared_ptr<UserStore> store,
            std::shared_ptr<zx8::host::UsedNonceSet> usedNonces = std::make_shared<zx8::host::MemoryUsedNonces>(),
            std::string realm = "R")
        : used(usedNonces),
          gate(module, GateSettings{std::move(realm), std::move(store), 300, 2, std::move(usedNonces), {}}),
          handler(gate, RequestHandlerSettings{})
    {
    }
    HttpResponse Get(std::string_view authorization = {}, std::string_view second = {})
    {
        HttpRequest request{"GET", "/", {}, "127.0.0.1"};
        if (!authorization.empty()) request.headers.emplace_back("Authorization", authorization);
        if (!second.empty()) request.headers.emplace_back("authorization", second);
        return handler(request);
    }
    std::shared_ptr<zx8::host::UsedNonceSet> used;
    ServerGate gate;
    RequestHandler handler;
};

std::string HeaderOf(const HttpResponse& response, const std::string& name)
{
    for (const auto& [key, value] : response.headers)
        if (key == name) return value;
    return {};
}

class SessionTest : public zx8::testing::LoadedModuleTest {
protected:
    void SetUp() override
    {
        LoadedModuleTest::SetUp();
        if (HasFatalFailure()) return;
        std::string pattern = (fs::temp_directory_path() / "zx8-session-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        file = folder / "users.db";
        StoreOpening opening;
        opening.create = true;
        opening.realmForNewStore = "R";
        store = SqliteUserStore::Open(file, opening);
        const zx8::host::Provisioning provisioning(Loaded(), {"R", store, file.string()});
        ASSERT_EQ(provisioning.SetPassword("alice", "pw"), zx8::host::Status(zx8::S_OK));
        preferences = std::make_shared<zx8::host::FilePreferences>(folder / "prefs");
    }
    void TearDown() override { fs::remove_all(folder); }

    // The Authorization value the client writes for a fresh challenge.
    std::string Answer(Serving& serving, const std::string& password)
    {
        const HttpResponse challenged = serving.Get();
        EXPECT_EQ(challenged.status, 401);
        const zx8::host::Client client(Loaded(), {preferences});
        const zx8::host::ClientAnswer answer =
            client.Answer(HeaderOf(challenged, "WWW-Authenticate"), CredentialsCallback([password](const Prompt&) {
                              return std::optional<Credentials>({"alice", password});
                          }));
        EXPECT_EQ(answer.prompts, 1);
        return answer.authorization;
    }

    fs::path folder, file;
    std::shared_ptr<SqliteUserStore> store;
    std::shared_ptr<zx8::host::FilePreferences> preferences;
};

TEST_F(SessionTest, VerifiedOnceInEitherStoreTimingThenReplayIsChallenged)
{
    for (std::shared_ptr<UserStore> timing :
         std::initializer_list<std::shared_ptr<UserStore>>{store, std::make_shared<DeferredUserStore>(store)}) {
        Serving serving(Loaded(), timing);
        const std::string authorization = Answer(serving, "pw");
        const HttpResponse served = serving.Get(authorization);
        EXPECT_EQ(served.status, 200) << served.body;
        EXPECT_EQ(HeaderOf(served, kPrincipalHeader), "alice");
        const HttpResponse replay = serving.Get(authorization);
        EXPECT_EQ(replay.status, 401);
        EXPECT_FALSE(HeaderOf(replay, "WWW-Authenticate").empty());
        EXPECT_EQ(serving.used->Remembered(), 1u);
    }
}

TEST_F(SessionTest, WrongPasswordAndTwoAnswersAreChallenged)
{
    Serving serving(Loaded(), store);
    const HttpResponse wrong = serving.Get(Answer(serving, "nope"));
    EXPECT_EQ(wrong.status, 401);
    EXPECT_FALSE(HeaderOf(wrong, "WWW-Authenticate").empty());
    const std::string good = Answer(serving, "pw");
    EXPECT_EQ(serving.Get(good, good).status, 401);
    EXPECT_EQ(serving.used->Remembered(), 0u);
}

TEST_F(SessionTest, StoreThatFailsWhileServingIsAFaultNotARefusal)
{
    Serving serving(Loaded(), store);
    const std::string authorization = Answer(serving, "pw");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE users RENAME TO gone", nullptr, nullptr, nullptr), SQLITE_OK);
    const HttpResponse fault = serving.Get(authorization);
    EXPECT_EQ(fault.status, 503);
    EXPECT_EQ(HeaderOf(fault, "Retry-After"), "2");
    EXPECT_TRUE(HeaderOf(fault, "WWW-Authenticate").empty());
    sqlite3_exec(db, "ALTER TABLE gone RENAME TO users", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(serving.Get(authorization).status, 200);  // the nonce was not spent on the fault
}

// A used-nonce set that cannot answer, as a shared one might not.
class FailingUsedNonces final : public zx8::host::UsedNonceSet {
public:
    void Record(std::string_view, int64_t, zx8::host::RecordCompletion done) override { done.Fault("down"); }
    size_t Remembered() override { return 0; }
};

TEST_F(SessionTest, FaultsOfTheServersOwnPartsAreServerErrorsNeverRefusals)
{
    // The used-nonce set fails: 503, and nothing is remembered as used.
    Serving failing(Loaded(), store, std::make_shared<FailingUsedNonces>());
    const HttpResponse fault = failing.Get(Answer(failing, "pw"));
    EXPECT_EQ(fault.status, 503);
    EXPECT_EQ(HeaderOf(fault, "Retry-After"), "2");
    EXPECT_TRUE(HeaderOf(fault, "WWW-Authenticate").empty());

    // The set in memory is full of nonces within their lifetime: 503 for the next
    // login, and the ones it holds are still refused as replays.
    Serving full(Loaded(), store, std::make_shared<zx8::host::MemoryUsedNonces>(1));
    const std::string first = Answer(full, "pw");
    EXPECT_EQ(full.Get(first).status, 200);
    const HttpResponse spent = full.Get(Answer(full, "pw"));
    EXPECT_EQ(spent.status, 503);
    EXPECT_EQ(HeaderOf(spent, "Retry-After"), "2");
    EXPECT_EQ(full.Get(first).status, 401);

    // A realm the plug-in will not send (serve refuses it at start; a host that does
    // not): no challenge is made, and the request gets a server error, not a broken header.
    Serving quoted(Loaded(), store, std::make_shared<zx8::host::MemoryUsedNonces>(), "Sales\"Media");
    const HttpResponse none = quoted.Get();
    EXPECT_EQ(none.status, 500);
    EXPECT_TRUE(HeaderOf(none, "WWW-Authenticate").empty());

    Serving serving(Loaded(), store);

    // Only GET and HEAD are served.
    const HttpResponse posted = serving.handler(HttpRequest{"POST", "/", {}, "127.0.0.1"});
    EXPECT_EQ(posted.status, 405);
    EXPECT_EQ(HeaderOf(posted, "Allow"), "GET, HEAD");
}

TEST_F(SessionTest, ClientGuidIsKeptScrambledAndSentInClear)
{
    Serving serving(Loaded(), store);
    const std::string authorization = Answer(serving, "pw");
    zx8::host::FilePreferences again(folder / "prefs");
    const std::string guid = zx8::host::KeptClientGuid(again);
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
