// The store file, and the program's credential store on it as the kit sees it.

#include "tools/sqlite_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>

#include "tools/sqlite_credential_store.h"

namespace zx8tool {
namespace {

namespace fs = std::filesystem;

// Each test works in a folder of its own. The file does not exist until a test calls Make, which
// creates it with the realm R.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "zx8-store-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        file = folder / "users.db";
    }
    void TearDown() override { fs::remove_all(folder); }
    std::unique_ptr<SqliteStore> Make() { return SqliteStore::Open(file, SqliteStore::Mode::CreateIfMissing, "R"); }

    fs::path folder, file;
    const std::string digest = "0123456789abcdef0123456789abcdef";
};

// Failed is returned also when the opening succeeds, so a test that expects another kind fails in
// that case too.
StoreError::Kind KindOfOpening(const fs::path& file)
{
    try {
        SqliteStore::Open(file, SqliteStore::Mode::MustExist);
    } catch (const StoreError& e) {
        return e.kind;
    }
    return StoreError::Kind::Failed;
}

TEST_F(StoreTest, KeepsDigestsByNameAndTheRealmItWasMadeFor)
{
    // The store returned by Make is a temporary, closed at the end of the statement, so what
    // follows is read back from the file.
    Make()->PutDigest("alice", digest);
    std::unique_ptr<SqliteStore> store = SqliteStore::Open(file, SqliteStore::Mode::MustExist);
    EXPECT_EQ(store->Realm(), "R");
    EXPECT_EQ(store->FetchDigest("alice"), digest);
    // User names are compared with case.
    EXPECT_EQ(store->FetchDigest("Alice"), std::nullopt);
    // A second digest for alice replaces the first: Users lists her once.
    store->PutDigest("alice", "ffffffffffffffffffffffffffffffff");
    store->PutDigest("bob", digest);
    EXPECT_EQ(store->Users(), (std::vector<std::string>{"alice", "bob"}));
    EXPECT_TRUE(store->RemoveUser("alice"));
    EXPECT_FALSE(store->RemoveUser("alice"));
    EXPECT_EQ(store->Users(), (std::vector<std::string>{"bob"}));
}

// The four texts fail in different ways: not hexadecimal, capital letters, 16 digits in place of
// 32, and empty. None may leave a user behind.
TEST_F(StoreTest, RefusesAnythingButADigest)
{
    std::unique_ptr<SqliteStore> store = Make();
    for (const char* text : {"a password", "0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef", ""}) {
        EXPECT_THROW(store->PutDigest("alice", text), StoreError) << text;
    }
    EXPECT_TRUE(store->Users().empty());
}

TEST_F(StoreTest, FilesThatAreNotStoresAreNamedAsSuch)
{
    // The file has not been made yet, and MustExist must say so and not create it.
    EXPECT_EQ(KindOfOpening(file), StoreError::Kind::Missing);
    EXPECT_EQ(KindOfOpening(folder), StoreError::Kind::Unreadable);
    std::ofstream(folder / "junk") << std::string(2048, 'j');
    EXPECT_EQ(KindOfOpening(folder / "junk"), StoreError::Kind::NotAStore);
    // SQLite takes an empty file for an empty database, so opening it is no proof of a store; the
    // missing content has to be noticed.
    std::ofstream(folder / "empty");
    EXPECT_EQ(KindOfOpening(folder / "empty"), StoreError::Kind::NotAStore);
}

// Outcome and text together, so that one EXPECT_EQ can compare both.
struct Lookup {
    zx8::host::LookupOutcome outcome{};
    std::string text;
    bool operator==(const Lookup&) const = default;
};

// One lookup, waited for: the deferred timing answers from the store's thread.
Lookup LookUp(zx8::host::CredentialStore& store, const std::string& user)
{
    // The callback shares ownership of the promise because it may still be inside set_value on
    // another thread when get has returned and this function is left.
    auto promise = std::make_shared<std::promise<Lookup>>();
    std::future<Lookup> answered = promise->get_future();
    store.LookUp(
        user, zx8::host::LookupCompletion::Calling([promise](zx8::host::LookupOutcome o, std::string_view t) {
            // The view is copied into a string before the callback ends. For other outcomes the
            // text is dropped, so tests compare with an empty one.
            promise->set_value(Lookup{o, o == zx8::host::LookupOutcome::Found ? std::string(t) : std::string()});
        }));
    // Waits without a limit, so a store that never completes the lookup hangs the test.
    return answered.get();
}

TEST_F(StoreTest, LookupsAnswerFoundNotFoundAndFaultInBothTimings)
{
    Make()->PutDigest("alice", digest);
    for (ReplyTiming timing : {ReplyTiming::Inline, ReplyTiming::Deferred}) {
        std::vector<std::string> errors;
        std::mutex errorMutex;
        // The sink refers to the list and mutex above, which therefore have to outlive the store.
        SqliteCredentialStore store({file, SqliteStore::Mode::MustExist, "", timing, [&](const std::string& e) {
                                         std::lock_guard lock(errorMutex);
                                         errors.push_back(e);
                                     }});
        EXPECT_EQ(LookUp(store, "alice"), (Lookup{zx8::host::LookupOutcome::Found, digest})) << int(timing);
        EXPECT_EQ(LookUp(store, "Alice"), (Lookup{zx8::host::LookupOutcome::NotFound, ""}));
        // The store was constructed while the file was there, so the fault shows that a lookup
        // notices a file that has since gone.
        fs::rename(file, folder / "away.db");
        EXPECT_EQ(LookUp(store, "alice").outcome, zx8::host::LookupOutcome::Fault);
        fs::rename(folder / "away.db", file);
        std::lock_guard lock(errorMutex);
        // One message for three lookups: a found and an unknown user are no errors, only the fault
        // is reported.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("users.db"), std::string::npos) << errors[0];
    }
}

TEST_F(StoreTest, PutKeepsDigestsAndRemoveTellsAnUnknownUser)
{
    // Creates the file and closes it again, because the store below insists that it exists.
    Make();
    SqliteCredentialStore store({file, SqliteStore::Mode::MustExist, "", ReplyTiming::Inline, nullptr});
    EXPECT_EQ(store.Put("alice", digest), zx8::host::Status(zx8::S_OK));
    EXPECT_EQ(SqliteStore::Open(file, SqliteStore::Mode::MustExist)->FetchDigest("alice"), digest);
    // A text that is no digest comes back as a status here, where SqliteStore throws.
    EXPECT_EQ(store.Put("alice", "plain password"), zx8::host::Status(zx8::E_FAIL));
    EXPECT_EQ(store.Remove("alice"), zx8::host::Status(zx8::S_OK));
    EXPECT_EQ(store.Remove("alice"), zx8::host::Status(zx8::E_FAIL));
}

}  // namespace
}  // namespace zx8tool
