// The store file as the kit and the user commands see it.

#include "tools/store/sqlite/sqlite_user_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <barrier>
#include <fstream>
#include <future>
#include <thread>

#include "tools/store/deferred_user_store.h"

namespace zx8tool {
namespace {

namespace fs = std::filesystem;
using Change = UserStore::Change;

// Gives each test an empty folder and the path of a store that does not exist until Make() or the
// test creates it.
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
    std::shared_ptr<SqliteUserStore> Make()
    {
        StoreOpening opening;
        opening.create = true;
        opening.realmForNewStore = "R";
        return SqliteUserStore::Open(file, opening);
    }

    fs::path folder, file;
    // 32 lower-case hexadecimal digits, the form that Add accepts.
    const std::string digest = "0123456789abcdef0123456789abcdef";
};

// Returns the kind of the error thrown on opening. An opening that succeeds gives Failed, which no
// caller here expects, so it fails the check as well.
UserStoreError::Kind KindOfOpening(const fs::path& file)
{
    try {
        SqliteUserStore::Open(file, {});
    } catch (const UserStoreError& e) {
        return e.kind;
    }
    return UserStoreError::Kind::Failed;
}

TEST_F(StoreTest, AddsOnlyNewNamesChangesOnlyKnownOnes)
{
    // The store returned by Make() is released at the end of this statement, so the lines below
    // read what was written to the file.
    ASSERT_EQ(Make()->Add("alice", digest), Change::Done);
    std::shared_ptr<SqliteUserStore> store = SqliteUserStore::Open(file, {});
    EXPECT_EQ(store->Realm(), "R");
    EXPECT_EQ(store->FetchDigest("alice"), digest);
    EXPECT_EQ(store->FetchDigest("Alice"), std::nullopt);
    // A refused Add must leave the old digest in place, which the next line checks. Names differ
    // by case, so "Alice" above is unknown.
    EXPECT_EQ(store->Add("alice", "ffffffffffffffffffffffffffffffff"), Change::Exists);
    EXPECT_EQ(store->FetchDigest("alice"), digest);
    EXPECT_EQ(store->Replace("bob", digest), Change::NoSuchUser);
    EXPECT_EQ(store->Replace("alice", "ffffffffffffffffffffffffffffffff"), Change::Done);
    EXPECT_EQ(store->Put("bob", digest), zx8::host::Status(zx8::S_OK));  // the kit's write adds or replaces
    EXPECT_EQ(store->Users(), (std::vector<std::string>{"alice", "bob"}));
    EXPECT_EQ(store->RemoveUser("alice"), Change::Done);
    EXPECT_EQ(store->RemoveUser("alice"), Change::NoSuchUser);
    // The kit's own removal reports an unknown user as E_FAIL, where RemoveUser tells NoSuchUser.
    EXPECT_EQ(store->Remove("alice"), zx8::host::Status(zx8::E_FAIL));
    // Not hexadecimal, upper case, too short and empty: each is refused with an exception, and
    // carol must not appear in the list afterwards.
    for (const char* text : {"a password", "0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef", ""})
        EXPECT_THROW(store->Add("carol", text), UserStoreError) << text;
    EXPECT_EQ(store->Users(), (std::vector<std::string>{"bob"}));
}

TEST_F(StoreTest, FilesThatAreNotStoresAreNamedAsSuch)
{
    // The folder exists and only the file is absent; in the next check the folder is absent too,
    // which is a different kind.
    EXPECT_EQ(KindOfOpening(file), UserStoreError::Kind::NoStore);
    EXPECT_EQ(KindOfOpening(folder / "none" / "users.db"), UserStoreError::Kind::Missing);
    EXPECT_EQ(KindOfOpening(folder), UserStoreError::Kind::Unreadable);
    std::ofstream(folder / "junk") << std::string(2048, 'j');
    EXPECT_EQ(KindOfOpening(folder / "junk"), UserStoreError::Kind::NotAStore);
    // SQLite takes a file of length zero for an empty database, so this is a missing store and not
    // a foreign file.
    std::ofstream(folder / "empty");
    EXPECT_EQ(KindOfOpening(folder / "empty"), UserStoreError::Kind::NoStore);
    // Making a store never adds tables to another database.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "other.db").c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE notes (text TEXT)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    StoreOpening opening;
    opening.create = true;
    // Opening with create set must still refuse a database that already has a table of its own.
    EXPECT_THROW(SqliteUserStore::Open(folder / "other.db", opening), UserStoreError);
}

struct Lookup {
    zx8::host::LookupOutcome outcome{};
    std::string text;
    bool operator==(const Lookup&) const = default;
};

// One lookup, waited for: the deferred store answers from its own thread.
Lookup LookUp(zx8::host::CredentialStore& store, const std::string& user)
{
    // Shared with the callback, so the promise lives until the answering thread is done with it,
    // even if this function has returned by then.
    auto promise = std::make_shared<std::promise<Lookup>>();
    std::future<Lookup> answered = promise->get_future();
    store.LookUp(
        user, zx8::host::LookupCompletion::Calling([promise](zx8::host::LookupOutcome o, std::string_view t) {
            // The text is copied while the call lasts, since a view need not stay valid after it.
            // For outcomes other than Found it is left out, so results can be compared as a whole.
            promise->set_value(Lookup{o, o == zx8::host::LookupOutcome::Found ? std::string(t) : std::string()});
        }));
    // Blocks until the callback has run; a store that gave no answer would hang the test here.
    return answered.get();
}

TEST_F(StoreTest, LookupsAnswerFoundNotFoundAndFaultInBothTimings)
{
    std::shared_ptr<SqliteUserStore> inline_ = Make();
    ASSERT_EQ(inline_->Add("alice", digest), Change::Done);
    // Wraps the same store, so both timings read the same file and must give the same answers.
    DeferredUserStore deferred(inline_);
    for (UserStore* store : std::initializer_list<UserStore*>{inline_.get(), &deferred}) {
        EXPECT_EQ(LookUp(*store, "alice"), (Lookup{zx8::host::LookupOutcome::Found, digest}));
        EXPECT_EQ(LookUp(*store, "Alice"), (Lookup{zx8::host::LookupOutcome::NotFound, ""}));
    }
    // The file no longer holds what a store holds: every lookup is a fault.
    sqlite3* db = nullptr;
    // A separate connection takes the table away while the store is open, and is closed before the
    // lookups so that it holds no lock.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE users", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    for (UserStore* store : std::initializer_list<UserStore*>{inline_.get(), &deferred})
        EXPECT_EQ(LookUp(*store, "alice").outcome, zx8::host::LookupOutcome::Fault);
}

// The open descriptors of this process on the file itself (not its WAL or its index).
size_t OpenDescriptors(const fs::path& file)
{
    // Compares the target of each link with the exact path, so names with a suffix do not match.
    // An error ends the listing or gives an empty path and adds nothing to the count.
    size_t count = 0;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd", ec))
        if (fs::read_symlink(entry.path(), ec) == file) ++count;
    return count;
}

// Threads that each look up once, all at the same time, then wait to be let go.
class Lookers {
public:
    // The barriers count one more than the threads, for the thread that owns this object. The
    // constructor returns only when every lookup is done, while the threads wait at the second
    // barrier and stay alive.
    Lookers(SqliteUserStore& store, size_t count) : looked(count + 1), go(count + 1), answers(count)
    {
        for (size_t i = 0; i < count; ++i)
            threads.emplace_back([this, &store, i] {
                // Each thread writes only its own element of a vector sized beforehand, so no lock
                // is needed; passing the barrier makes the answers visible to the owner.
                answers[i] = store.FetchDigest("alice").value_or("(none)");
                looked.arrive_and_wait();
                go.arrive_and_wait();
            });
        looked.arrive_and_wait();
    }
    ~Lookers() { End(); }
    void End()
    {
        // Makes a second call harmless, as when the destructor follows an explicit End(). Arriving
        // again would wait for threads that are gone.
        if (threads.empty()) return;
        go.arrive_and_wait();
        // Destroying a jthread joins it, so the threads have ended when this returns.
        threads.clear();
    }
    std::barrier<> looked, go;
    std::vector<std::string> answers;

private:
    // Declared last and so destroyed first, before the barriers and answers that the threads use.
    std::vector<std::jthread> threads;
};

TEST_F(StoreTest, ConnectionsOfEndedThreadsAreReusedAndAllCloseWithTheStore)
{
    std::shared_ptr<SqliteUserStore> store = Make();
    ASSERT_EQ(store->Add("alice", digest), Change::Done);
    size_t afterFirst = 0;
    for (int round = 0; round < 2; ++round) {
        Lookers lookers(*store, 8);
        EXPECT_EQ(lookers.answers, std::vector<std::string>(8, digest));
        lookers.End();
        // The second round's threads take the connections the first round's left.
        if (round == 0) afterFirst = OpenDescriptors(file);
        // Counted after the threads have ended. If the second round opened connections of its own,
        // the number would rise.
        EXPECT_EQ(OpenDescriptors(file), afterFirst) << "round " << round;
    }
    // Eight threads were alive at once with a connection each. This also shows that the count
    // finds the file at all, without which the zeros below would prove nothing.
    EXPECT_GE(afterFirst, 8u);

    // More threads than keep a connection each: the others borrow one for each call.
    constexpr size_t kMany = SqliteConnectionPool::kKeptThreads + 6;
    // The threads refer to the store without owning it and use it only before the first barrier,
    // so it can be destroyed while they wait.
    Lookers lookers(*store, kMany);
    EXPECT_EQ(lookers.answers, std::vector<std::string>(kMany, digest));
    // Closed here, from a thread that is not theirs, while they still run.
    store.reset();
    EXPECT_EQ(OpenDescriptors(file), 0u);
    lookers.End();
    // Ending the threads after the store is gone must not open the file again.
    EXPECT_EQ(OpenDescriptors(file), 0u);
}

}  // namespace
}  // namespace zx8tool
