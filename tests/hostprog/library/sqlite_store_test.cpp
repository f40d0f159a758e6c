// The store file and the store object the plug-in talks to.

#include "host/sqlite_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "host/byte_buffer.h"
#include "host/store_object.h"
#include "host/replies.h"
#include "interfaces/credential_store_reader_reply.h"

namespace zx8host {
namespace {

namespace fs = std::filesystem;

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
    Make()->PutDigest("alice", digest);
    std::unique_ptr<SqliteStore> store = SqliteStore::Open(file, SqliteStore::Mode::MustExist);
    EXPECT_EQ(store->Realm(), "R");
    EXPECT_EQ(store->FetchDigest("alice"), digest);
    EXPECT_EQ(store->FetchDigest("Alice"), std::nullopt);
    store->PutDigest("alice", "ffffffffffffffffffffffffffffffff");
    store->PutDigest("bob", digest);
    EXPECT_EQ(store->Users(), (std::vector<std::string>{"alice", "bob"}));
    EXPECT_TRUE(store->RemoveUser("alice"));
    EXPECT_FALSE(store->RemoveUser("alice"));
    EXPECT_EQ(store->Users(), (std::vector<std::string>{"bob"}));
}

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
    EXPECT_EQ(KindOfOpening(file), StoreError::Kind::Missing);
    EXPECT_EQ(KindOfOpening(folder), StoreError::Kind::Unreadable);
    std::ofstream(folder / "junk") << std::string(2048, 'j');
    EXPECT_EQ(KindOfOpening(folder / "junk"), StoreError::Kind::NotAStore);
    std::ofstream(folder / "empty");
    EXPECT_EQ(KindOfOpening(folder / "empty"), StoreError::Kind::NotAStore);
}

// A reader reply that records what the store answered.
class FetchReply final : public ComObject<zx8::ICredentialStoreReaderReply> {
public:
    zx8::Result ZX8_CALL ReadEntryDone(zx8::Result, zx8::IByteBuffer*) noexcept override { return zx8::S_OK; }
    zx8::Result ZX8_CALL CredentialsFetched(zx8::Result s, zx8::IByteBuffer* user,
                                            zx8::IByteBuffer* d) noexcept override
    {
        ++calls;
        status = s;
        name = TextOf(user);
        digestGiven = d != nullptr;
        digest = TextOf(d);
        return zx8::S_OK;
    }
    int calls = 0;
    zx8::Result status = 0;
    std::string name, digest;
    bool digestGiven = false;
};

TEST_F(StoreTest, StoreObjectAnswersNowOrAfterTheCallReturns)
{
    Make()->PutDigest("alice", digest);
    for (bool deferred : {false, true}) {
        WorkQueue queue;
        Ref<CredentialStore> store = MakeObject<CredentialStore>(SqliteStore::Open(file, SqliteStore::Mode::MustExist),
                                                                 deferred ? &queue : nullptr, nullptr);
        Ref<FetchReply> known = MakeObject<FetchReply>();
        Ref<FetchReply> unknown = MakeObject<FetchReply>();
        EXPECT_EQ(store->FetchCredentials(known.Get(), MakeText("alice").Get()), zx8::S_OK);
        EXPECT_EQ(store->FetchCredentials(unknown.Get(), MakeText("mallory").Get()), zx8::S_OK);
        EXPECT_EQ(known->calls, deferred ? 0 : 1);
        queue.RunAll();
        EXPECT_EQ(known->calls, 1);
        EXPECT_EQ(known->status, zx8::S_OK);
        EXPECT_EQ(known->name, "alice");
        EXPECT_EQ(known->digest, digest);
        EXPECT_EQ(unknown->calls, 1);
        EXPECT_EQ(unknown->status, zx8::E_FAIL);
        EXPECT_FALSE(unknown->digestGiven);
        EXPECT_EQ(store->FetchCredentials(nullptr, MakeText("alice").Get()), zx8::E_UNEXPECTED_CALL);
    }
}

TEST_F(StoreTest, SetCredentialsStoresADigestAndRefusesAPassword)
{
    Make();
    Ref<CredentialStore> store =
        MakeObject<CredentialStore>(SqliteStore::Open(file, SqliteStore::Mode::MustExist), nullptr, nullptr);
    Ref<WriterReply> refused = MakeObject<WriterReply>();
    EXPECT_EQ(store->SetCredentials(refused.Get(), MakeText("alice").Get(), MakeText("plain password").Get()),
              zx8::S_OK);
    EXPECT_EQ(refused->calls, 1);
    EXPECT_EQ(refused->status, zx8::E_INVALIDARG);
    Ref<WriterReply> nothing = MakeObject<WriterReply>();
    store->SetCredentials(nothing.Get(), MakeText("alice").Get(), nullptr);
    EXPECT_EQ(nothing->status, zx8::E_INVALIDARG);
    Ref<WriterReply> taken = MakeObject<WriterReply>();
    store->SetCredentials(taken.Get(), MakeText("alice").Get(), MakeText(digest).Get());
    EXPECT_EQ(taken->status, zx8::S_OK);
    EXPECT_EQ(SqliteStore::Open(file, SqliteStore::Mode::MustExist)->FetchDigest("alice"), digest);
}

}  // namespace
}  // namespace zx8host
