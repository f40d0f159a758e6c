/*
 * Keeps users' digests in an SQLite database and checks the layout of that database before anyone
 * can use it. Open is the way in: it connects, creates the tables in a fresh file when allowed,
 * and runs Check, which also loads the realm. Changes take the write lock at the start of their
 * transaction and roll back on any exception. SQLite result codes become StoreError kinds through
 * KindOf. The connection is opened without SQLite's own mutex, so one store object must not be
 * used by two threads at once.
 */
#include "tools/sqlite_store.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zx8tool {

namespace {

// One prepared statement, finalised on every path.
class Statement {
public:
    // Does not throw when the SQL cannot be prepared: callers must look at Prepared before they
    // bind or step.
    Statement(sqlite3* db, const char* sql) : code(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr)) {}
    // Finalising a null statement, left by a failed prepare, does nothing.
    ~Statement() { sqlite3_finalize(statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    int Prepared() const { return code; }
    void Bind(int index, const std::string& text)
    {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the string may go away before Step.
        // Parameters count from 1, columns from 0.
        sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    int Step() { return sqlite3_step(statement); }
    std::string Column(int index)
    {
        // The text belongs to SQLite and is only good until the next step, so it is copied out.
        // The length is asked for after the text, as SQLite may convert the value first. NULL
        // becomes an empty string.
        const unsigned char* text = sqlite3_column_text(statement, index);
        return text != nullptr ? std::string(reinterpret_cast<const char*>(text),
                                             static_cast<size_t>(sqlite3_column_bytes(statement, index)))
                               : std::string();
    }
    int Integer(int index) { return sqlite3_column_int(statement, index); }

private:
    // Must stay declared before code: members initialise in this order, and the prepare call that
    // sets code also writes this handle. The other way round, the null initialiser would erase it.
    sqlite3_stmt* statement = nullptr;
    int code;
};

StoreError::Kind KindOf(int code)
{
    // The low byte of an extended result code is its primary code: SQLITE_BUSY_SNAPSHOT is 517,
    // and 517 & 0xFF is 5, SQLITE_BUSY.
    switch (code & 0xFF) {
        case SQLITE_NOTADB:
            return StoreError::Kind::NotAStore;
        case SQLITE_CORRUPT:
            return StoreError::Kind::Corrupt;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return StoreError::Kind::Busy;
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_READONLY:
        case SQLITE_AUTH:
            return StoreError::Kind::Unreadable;
        default:
            return StoreError::Kind::Failed;
    }
}

}  // namespace

std::unique_ptr<SqliteStore> SqliteStore::Open(const std::filesystem::path& file, Mode mode,
                                               const std::string& realmForNewStore)
{
    const std::string name = file.string();
    std::error_code ec;
    const bool exists = std::filesystem::exists(file, ec);
    // These checks come before SQLite is involved so that the common mistakes get a plain message
    // and a fitting kind.
    if (!exists && mode == Mode::MustExist)
        throw StoreError(StoreError::Kind::Missing, "store file " + name + " does not exist");
    if (exists && std::filesystem::is_directory(file, ec))
        throw StoreError(StoreError::Kind::Unreadable, "store file " + name + " is a folder");
    if (exists && ::access(name.c_str(), R_OK) != 0)
        throw StoreError(StoreError::Kind::Unreadable, "cannot read store file " + name + ": " + std::strerror(errno));
    // SQLite takes a zero-length file for an empty database. With CreateIfMissing such a file gets
    // its tables; with MustExist it reaches Check, which finds none of them and reports NotAStore.
    const bool fresh = !exists || std::filesystem::file_size(file, ec) == 0;

    sqlite3* db = nullptr;
    // For a write-protected file SQLite falls back to a read-only connection, so read permission
    // is all that is tested above.
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (mode == Mode::CreateIfMissing ? SQLITE_OPEN_CREATE : 0);
    const int code = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (code != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and has to be
        // closed. It is null only when memory ran out, and closing null does nothing.
        const std::string why = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
        sqlite3_close(db);
        throw StoreError(KindOf(code), "cannot open store file " + name + ": " + why);
    }
    // From here on the store owns the connection, so a throw from the steps below closes it.
    std::unique_ptr<SqliteStore> store(new SqliteStore(db, file));
    // Set before the first statement, so that each one waits up to five seconds for another
    // connection's lock before it fails as Busy.
    sqlite3_busy_timeout(db, 5000);
    // Removed users' digests are overwritten in the file, not merely unlinked.
    store->Execute("PRAGMA secure_delete = ON");
    if (fresh && mode == Mode::CreateIfMissing) store->Initialise(realmForNewStore);
    // Runs for a new store too, because this is where the realm member gets its value.
    store->Check();
    return store;
}

SqliteStore::SqliteStore(sqlite3* db, std::filesystem::path file) : db(db), file(std::move(file)) {}

SqliteStore::~SqliteStore() { sqlite3_close(db); }

// The code picks the kind, but the text comes from the connection's latest error, so call this
// before any other SQLite call on it.
void SqliteStore::Fail(const std::string& what, int code)
{
    throw StoreError(KindOf(code), "store file " + file.string() + ": " + what + ": " + sqlite3_errmsg(db));
}

void SqliteStore::Execute(const char* sql)
{
    char* message = nullptr;
    const int code = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (code != SQLITE_OK) {
        // Copied before sqlite3_free releases the buffer that sqlite3_exec allocated.
        const std::string why = message != nullptr ? message : sqlite3_errstr(code);
        sqlite3_free(message);
        throw StoreError(KindOf(code), "store file " + file.string() + ": " + why);
    }
}

void SqliteStore::Initialise(const std::string& newRealm)
{
    // Tables, version and realm are committed together, so an interrupted creation leaves no
    // partial schema for Check to trip over.
    Execute("BEGIN IMMEDIATE");
    try {
        // The CHECK clause repeats the rule of IsDigestText, so the database itself refuses other
        // text. Change the two together.
        Execute(
            "CREATE TABLE schema_version (version INTEGER NOT NULL);"
            "INSERT INTO schema_version VALUES (1);"
            "CREATE TABLE store_realm (realm TEXT NOT NULL);"
            "CREATE TABLE users ("
            "  name TEXT PRIMARY KEY NOT NULL,"
            "  digest TEXT NOT NULL CHECK (length(digest) = 32 AND digest NOT GLOB '*[^0-9a-f]*')"
            ") WITHOUT ROWID;");
        Statement insert(db, "INSERT INTO store_realm (realm) VALUES (?1)");
        if (insert.Prepared() != SQLITE_OK) Fail("cannot record the realm", insert.Prepared());
        insert.Bind(1, newRealm);
        if (const int code = insert.Step(); code != SQLITE_DONE) Fail("cannot record the realm", code);
        Execute("COMMIT");
    } catch (...) {
        // Called directly and its result ignored: Execute could throw here and replace the
        // exception that tells what went wrong.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void SqliteStore::Check()
{
    const std::string name = file.string();
    // Opening does not read the file's content, so a file that is no database may first show
    // itself in this query.
    Statement tables(db,
                     "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN "
                     "('schema_version', 'store_realm', 'users')");
    if (tables.Prepared() != SQLITE_OK) {
        const int code = tables.Prepared();
        if ((code & 0xFF) == SQLITE_NOTADB || (code & 0xFF) == SQLITE_CORRUPT)
            throw StoreError(KindOf(code), "store file " + name +
                                               " is not an SQLite database, or it is corrupt: " + sqlite3_errmsg(db));
        Fail("cannot read the schema", code);
    }
    if (const int code = tables.Step(); code != SQLITE_ROW) Fail("cannot read the schema", code);
    // Each name counts once, so a store gives 3 and an unrelated database usually 0. Further
    // tables do not matter.
    if (tables.Integer(0) != 3)
        throw StoreError(StoreError::Kind::NotAStore, "store file " + name + " is not a zx8-host credential store");

    Statement version(db, "SELECT version FROM schema_version");
    // The || keeps Step from running on a statement that was not prepared.
    if (version.Prepared() != SQLITE_OK || version.Step() != SQLITE_ROW)
        throw StoreError(StoreError::Kind::Corrupt, "store file " + name + " has no schema version");
    // Older and newer versions are both refused, as there is no migration here.
    if (const int found = version.Integer(0); found != kSchemaVersion)
        throw StoreError(StoreError::Kind::Unsupported, "store file " + name + " has schema version " +
                                                            std::to_string(found) + "; this program reads version " +
                                                            std::to_string(kSchemaVersion));
    Statement realmRow(db, "SELECT realm FROM store_realm");
    if (realmRow.Prepared() != SQLITE_OK || realmRow.Step() != SQLITE_ROW)
        throw StoreError(StoreError::Kind::Corrupt, "store file " + name + " names no realm");
    realm = realmRow.Column(0);
}

std::optional<std::string> SqliteStore::FetchDigest(const std::string& user)
{
    Statement select(db, "SELECT digest FROM users WHERE name = ?1");
    if (select.Prepared() != SQLITE_OK) Fail("cannot read users", select.Prepared());
    select.Bind(1, user);
    const int code = select.Step();
    // Only SQLITE_DONE means that there is no such user. Every other code but a row throws, so a
    // read failure is never taken for an unknown user.
    if (code == SQLITE_DONE) return std::nullopt;
    if (code != SQLITE_ROW) Fail("cannot read users", code);
    return select.Column(0);
}

bool SqliteStore::HasUser(const std::string& user) { return FetchDigest(user).has_value(); }

// Uppercase digits fail as well: "ab" repeated sixteen times passes, "AB" repeated sixteen times
// does not.
bool SqliteStore::IsDigestText(const std::string& text)
{
    if (text.size() != 32) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

void SqliteStore::PutDigest(const std::string& user, const std::string& digest)
{
    // Tested before the transaction begins, so a bad digest never takes the write lock.
    if (!IsDigestText(digest))
        throw StoreError(StoreError::Kind::Failed, "refusing to store anything but a 32-digit digest");
    Execute("BEGIN IMMEDIATE");
    try {
        // For a name already present the insert turns into an update, where excluded.digest is the
        // value that was to be inserted.
        Statement upsert(db,
                         "INSERT INTO users (name, digest) VALUES (?1, ?2) "
                         "ON CONFLICT (name) DO UPDATE SET digest = excluded.digest");
        if (upsert.Prepared() != SQLITE_OK) Fail("cannot write the user", upsert.Prepared());
        upsert.Bind(1, user);
        upsert.Bind(2, digest);
        if (const int code = upsert.Step(); code != SQLITE_DONE) Fail("cannot write the user", code);
        Execute("COMMIT");
    } catch (...) {
        // Undoes the change and frees the write lock; a failure of the rollback itself is ignored
        // so that the first exception survives.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

bool SqliteStore::RemoveUser(const std::string& user)
{
    Execute("BEGIN IMMEDIATE");
    try {
        Statement remove(db, "DELETE FROM users WHERE name = ?1");
        if (remove.Prepared() != SQLITE_OK) Fail("cannot remove the user", remove.Prepared());
        remove.Bind(1, user);
        if (const int code = remove.Step(); code != SQLITE_DONE) Fail("cannot remove the user", code);
        // Counts the rows of the DELETE just run: 0 or 1, since the name is the primary key. Zero
        // is not an error, and the empty transaction still commits.
        const bool removed = sqlite3_changes(db) > 0;
        Execute("COMMIT");
        return removed;
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::vector<std::string> SqliteStore::Users()
{
    // The default collation compares bytes, so "Zoe" comes before "adam".
    Statement select(db, "SELECT name FROM users ORDER BY name");
    if (select.Prepared() != SQLITE_OK) Fail("cannot read users", select.Prepared());
    std::vector<std::string> names;
    int code;
    while ((code = select.Step()) == SQLITE_ROW) names.push_back(select.Column(0));
    // The loop ends on any code but a row. Without this test an error halfway would pass off a
    // shortened list as complete.
    if (code != SQLITE_DONE) Fail("cannot read users", code);
    return names;
}

}  // namespace zx8tool
