/*
 * Users and their digests are kept in an SQLite file, which is created on request, checked for its
 * schema and then served to many threads. Open does the checking on a first connection and leaves
 * that one in the pool for later calls. Each operation leases a connection, runs the prepared
 * statement of its slot and turns the result code into an answer or a UserStoreError. Lookups
 * first confirm that the path still leads to the file that was opened, using the device and inode
 * that Open recorded.
 */
#include "tools/store/sqlite/sqlite_user_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace zx8tool {

namespace fs = std::filesystem;
using Kind = UserStoreError::Kind;
using zx8::host::Status;

namespace {

// Indexes into each connection's prepared statements. Open also uses kList + 1 to kList + 4 for
// its checks, so a new slot must not take one of those numbers: a slot keeps the first SQL it was
// given.
enum Slot : size_t { kFetch, kAdd, kReplace, kRemove, kList };

// The schema, made once: several first users may race, and a file that holds
// other tables is left alone (it is reported as not a store afterwards).
void MakeSchema(sqlite3* db, const fs::path& file, const std::string& realm)
{
    auto run = [&](const char* sql) {
        char* message = nullptr;
        const int code = sqlite3_exec(db, sql, nullptr, nullptr, &message);
        if (code != SQLITE_OK) {
            const std::string why = message != nullptr ? message : sqlite3_errstr(code);
            sqlite3_free(message);
            throw UserStoreError(SqliteErrorKind(code),
                                 "store file " + file.string() + ": cannot make the store: " + why);
        }
    };
    // Takes the write lock at once rather than at the first write. Of two processes creating the
    // store together, the second waits here, then counts the tables the first has made and adds
    // none.
    run("BEGIN IMMEDIATE");
    try {
        sqlite3_stmt* count = nullptr;
        // Stays -1 when the count cannot be read, which differs from 0, so nothing is created on a
        // guess and the checks in Open report the file's state.
        int tables = -1;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema", -1, &count, nullptr) == SQLITE_OK &&
            sqlite3_step(count) == SQLITE_ROW)
            tables = sqlite3_column_int(count, 0);
        sqlite3_finalize(count);
        if (tables == 0) {
            // Open compares the version row with kSchemaVersion, so the two must change together.
            // The digest check takes exactly 32 lowercase hex digits; a single uppercase A is
            // refused.
            run("CREATE TABLE schema_version (version INTEGER NOT NULL);"
                "INSERT INTO schema_version VALUES (1);"
                "CREATE TABLE store_realm (realm TEXT NOT NULL);"
                "CREATE TABLE users ("
                "  name TEXT PRIMARY KEY NOT NULL,"
                "  digest TEXT NOT NULL CHECK (length(digest) = 32 AND digest NOT GLOB '*[^0-9a-f]*')"
                ") WITHOUT ROWID;");
            sqlite3_stmt* insert = nullptr;
            // The realm is bound rather than pasted into the SQL, so a quote in it is stored as
            // plain text.
            int code = sqlite3_prepare_v2(db, "INSERT INTO store_realm (realm) VALUES (?1)", -1, &insert, nullptr);
            if (code == SQLITE_OK) {
                sqlite3_bind_text(insert, 1, realm.data(), static_cast<int>(realm.size()), SQLITE_STATIC);
                code = sqlite3_step(insert);
            }
            sqlite3_finalize(insert);
            // Catches a failed prepare as well as a failed step, since code holds whichever came
            // last.
            if (code != SQLITE_DONE)
                throw UserStoreError(SqliteErrorKind(code),
                                     "store file " + file.string() + ": cannot record the realm");
        }
        run("COMMIT");
    } catch (...) {
        // Its result is ignored: SQLite may already have rolled back by itself, and the first
        // error is the one worth reporting.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

}  // namespace

std::string SqliteUserStore::PermissionWarning(const fs::path& file)
{
    struct stat status {};
    // Mode 0644 leaves 044 under the mask and gives a warning; 0600 leaves 0 and gives an empty
    // string, as does a file that cannot be examined.
    if (::stat(file.c_str(), &status) != 0 || (status.st_mode & 077) == 0) return {};
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return "store file " + file.string() + " is open to others than its owner (mode " + mode +
           "); a stored digest is enough to log in: chmod 600 " + file.string();
}

std::shared_ptr<SqliteUserStore> SqliteUserStore::Open(const fs::path& file, const StoreOpening& options)
{
    const std::string name = file.string();
    std::error_code ec;
    // A bare file name has no parent path, so the current folder is checked in its place.
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, ec))
        throw UserStoreError(Kind::Missing, "the folder " + folder.string() + " of store file " + name +
                                                (fs::exists(folder, ec) ? " is not a folder" : " does not exist"));
    if (!fs::exists(file, ec)) {
        if (!options.create) throw UserStoreError(Kind::NoStore, "store file " + name + " does not exist");
        // Made here, owner only whatever the umask, so that no moment exists when others could
        // open it; the journal and WAL files take the database file's mode.
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // EEXIST means that another process made the file since the check above. That is no
        // failure, as MakeSchema copes with a file that already has its tables.
        if (fd < 0 && errno != EEXIST)
            throw UserStoreError(Kind::Unreadable, "cannot make store file " + name + ": " + std::strerror(errno));
        // The file is left empty, which SQLite reads as a database without tables; MakeSchema
        // fills it below.
        if (fd >= 0) ::close(fd);
    }
    if (fs::is_directory(file, ec)) throw UserStoreError(Kind::Unreadable, "store file " + name + " is a folder");
    // Asked before SQLite opens the file, so that the message can give the system's own reason.
    if (::access(name.c_str(), R_OK) != 0)
        throw UserStoreError(Kind::Unreadable, "cannot read store file " + name + ": " + std::strerror(errno));

    std::shared_ptr<SqliteUserStore> users(new SqliteUserStore(file, options.busyTimeoutMs));
    std::unique_ptr<SqliteConnection> first = std::make_unique<SqliteConnection>(file, options.busyTimeoutMs);
    // Only with create: otherwise an empty file is left as it is and reported as NoStore below.
    if (options.create) MakeSchema(first->Handle(), file, options.realmForNewStore);
    {
        // The statements of this block are reset when it ends. That has to happen before the
        // journal mode is changed, because SQLite does not switch to WAL while the connection is
        // still reading.
        SqliteStep tables(first->Statement(kList + 1,
                                           "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN "
                                           "('schema_version', 'store_realm', 'users')"));
        if (const int code = tables.Next(); code != SQLITE_ROW) {
            if ((code & 0xFF) == SQLITE_NOTADB || (code & 0xFF) == SQLITE_CORRUPT)
                throw UserStoreError(SqliteErrorKind(code),
                                     "store file " + name + " is not an SQLite database, or it is corrupt");
            first->Fail("cannot read the schema", code);
        }
        // MakeSchema commits its three tables together, so a store in the making shows none of
        // them or all three. Finding one or two means a database of another kind.
        if (tables.Integer(0) != 3) {
            // A database with nothing in it yet (a store another `user add` is making this moment,
            // say) may still become one; a database of other tables never does.
            SqliteStep everything(first->Statement(kList + 4, "SELECT count(*) FROM sqlite_schema"));
            const bool empty = everything.Next() == SQLITE_ROW && everything.Integer(0) == 0;
            throw UserStoreError(empty ? Kind::NoStore : Kind::NotAStore,
                                 "store file " + name + " is not a zx8-host credential store");
        }
        SqliteStep version(first->Statement(kList + 2, "SELECT version FROM schema_version"));
        if (version.Next() != SQLITE_ROW)
            throw UserStoreError(Kind::Corrupt, "store file " + name + " has no schema version");
        if (const int found = version.Integer(0); found != kSchemaVersion)
            throw UserStoreError(Kind::Unsupported, "store file " + name + " has schema version " +
                                                        std::to_string(found) + "; this program reads version " +
                                                        std::to_string(kSchemaVersion));
        SqliteStep realmRow(first->Statement(kList + 3, "SELECT realm FROM store_realm"));
        if (realmRow.Next() != SQLITE_ROW)
            throw UserStoreError(Kind::Corrupt, "store file " + name + " names no realm");
        users->realm = realmRow.Column(0);
    }
    // In WAL mode readers never wait for a writer. A store made by an older version is switched
    // (the mode is kept in the file); one that cannot be switched now is told about.
    std::string mode;
    sqlite3_exec(
        first->Handle(), "PRAGMA journal_mode = WAL",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) = values[0] != nullptr ? values[0] : "";
            // Any other value would make sqlite3_exec abort the statement.
            return 0;
        },
        &mode, nullptr);
    if (mode != "wal" && options.warn)
        options.warn("store file " + name +
                     " stays in its rollback-journal mode for now (another process is using it): "
                     "lookups wait while someone writes");

    if (options.warn) {
        if (const std::string warning = PermissionWarning(file); !warning.empty()) options.warn(warning);
    }
    struct stat opened {};
    if (::stat(file.c_str(), &opened) == 0) {
        // Together these two identify the file itself rather than its name;
        // CheckStillTheFileOpened compares them with what the path leads to later.
        users->device = opened.st_dev;
        users->inode = opened.st_ino;
    }
    users->warn = options.warn;
    // From here on the connection belongs to the pool, and the first thread to call Acquire takes
    // it instead of opening another.
    users->connections.GiveBack(std::move(first));
    return users;
}

// An open connection goes on reading a file that was deleted or renamed, so without this check
// lookups would keep answering from the old users. Once a difference is seen the state is final:
// later calls fail at the flag, even if the file is put back.
void SqliteUserStore::CheckStillTheFileOpened()
{
    // Made only when told: the check runs before every lookup.
    auto why = [this] {
        return "store file " + file.string() +
               " was removed or replaced after it was opened; restart to read the file now there";
    };
    if (notTheFileOpened.load(std::memory_order_relaxed)) throw UserStoreError(Kind::Unreadable, why());
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    int64_t due = nextIdentityCheck.load(std::memory_order_relaxed);
    // The exchange lets one thread in each interval examine the file. If two arrive at 5003 with
    // the check due at 5000, one moves the due time on and goes ahead; the other finds it changed
    // and returns, so its lookup does not wait.
    if (now < due || !nextIdentityCheck.compare_exchange_strong(due, now + kIdentityCheckInterval.count())) return;
    struct stat status {};
    const bool same = ::stat(file.c_str(), &status) == 0 && status.st_dev == device && status.st_ino == inode;
    if (same) return;
    // Several threads may find the change, but only the one that turns the flag from false to true
    // warns.
    if (!notTheFileOpened.exchange(true) && warn) warn(why() + "; lookups fail until then");
    throw UserStoreError(Kind::Unreadable, why());
}

// The pool's connect function reads the members through this, as the parameter file has been moved
// from by then. It runs whenever the pool needs a new connection, so the store must stay at its
// address.
SqliteUserStore::SqliteUserStore(fs::path file, int busyTimeoutMs)
    : file(std::move(file)),
      location(this->file.string()),
      busyTimeoutMs(busyTimeoutMs),
      connections([this] { return std::make_unique<SqliteConnection>(this->file, this->busyTimeoutMs); })
{
}

SqliteUserStore::~SqliteUserStore() = default;

void SqliteUserStore::LookUp(std::string_view user, zx8::host::LookupCompletion done)
{
    try {
        if (std::optional<std::string> digest = FetchDigest(user))
            done.Found(*digest);
        else
            done.NotFound();
    } catch (const std::exception& e) {
        // Every standard exception, from the file check to a locked database, ends as a fault, so
        // that an unreadable store is not mistaken for an unknown user.
        done.Fault(e.what());
    }
}

std::optional<std::string> SqliteUserStore::FetchDigest(std::string_view user)
{
    CheckStillTheFileOpened();
    SqliteConnectionPool::Lease lease = connections.Acquire();
    // Declared after the lease and so destroyed before it: the statement is reset, and its read
    // transaction ended, before a borrowed connection goes back to the pool.
    SqliteStep select(lease->Statement(kFetch, "SELECT digest FROM users WHERE name = ?1"));
    select.Bind(1, user);
    const int code = select.Next();
    // The name is the primary key, so there is one row or none, and a single step settles it.
    if (code == SQLITE_DONE) return std::nullopt;
    if (code != SQLITE_ROW) lease->Fail("cannot read users", code);
    return select.Column(0);
}

// Runs one change for Add, Replace and RemoveUser. The SQL takes the name as ?1 and, when digest
// is not null, the digest as ?2; onNoRow is the answer when the statement succeeds without
// touching a row.
UserStore::Change SqliteUserStore::Write(size_t slot, const char* sql, std::string_view user,
                                         const std::string_view* digest, Change onNoRow)
{
    SqliteConnectionPool::Lease lease = connections.Acquire();
    SqliteStep write(lease->Statement(slot, sql));
    write.Bind(1, user);
    if (digest != nullptr) write.Bind(2, *digest);
    const int code = write.Next();
    if ((code & 0xFF) == SQLITE_CONSTRAINT) {
        // Only the name's own key means that the name is taken; any other
        // constraint (a check, a trigger) is the store refusing the change.
        const int extended = sqlite3_extended_errcode(lease->Handle());
        if (slot == kAdd && (extended == SQLITE_CONSTRAINT_PRIMARYKEY || extended == SQLITE_CONSTRAINT_UNIQUE))
            return Change::Exists;
        throw UserStoreError(Kind::Failed,
                             "store file " + file.string() + " refused the change: " + sqlite3_errmsg(lease->Handle()));
    }
    if (code != SQLITE_DONE) lease->Fail("cannot change users", code);
    // Counts the rows matched, not the values altered: replacing a digest with the same one gives
    // 1 and Done, while an unknown name gives 0 and onNoRow.
    return sqlite3_changes(lease->Handle()) > 0 ? Change::Done : onNoRow;
}

UserStore::Change SqliteUserStore::Add(std::string_view user, std::string_view digest)
{
    // Checked before the database is touched, so a malformed digest gets this message and not that
    // of a failed table constraint.
    if (!zx8::host::IsStoredDigest(digest))
        throw UserStoreError(Kind::Failed, "refusing to store anything but a 32-digit digest");
    return Write(kAdd, "INSERT INTO users (name, digest) VALUES (?1, ?2)", user, &digest, Change::Exists);
}

UserStore::Change SqliteUserStore::Replace(std::string_view user, std::string_view digest)
{
    if (!zx8::host::IsStoredDigest(digest))
        throw UserStoreError(Kind::Failed, "refusing to store anything but a 32-digit digest");
    return Write(kReplace, "UPDATE users SET digest = ?2 WHERE name = ?1", user, &digest, Change::NoSuchUser);
}

UserStore::Change SqliteUserStore::RemoveUser(std::string_view user)
{
    return Write(kRemove, "DELETE FROM users WHERE name = ?1", user, nullptr, Change::NoSuchUser);
}

std::vector<std::string> SqliteUserStore::Users()
{
    SqliteConnectionPool::Lease lease = connections.Acquire();
    SqliteStep select(lease->Statement(kList, "SELECT name FROM users ORDER BY name"));
    std::vector<std::string> names;
    int code;
    while ((code = select.Next()) == SQLITE_ROW) names.push_back(select.Column(0));
    // The loop also ends on an error, so a list cut short by one is thrown away rather than
    // returned as complete.
    if (code != SQLITE_DONE) lease->Fail("cannot read users", code);
    return names;
}

}  // namespace zx8tool
