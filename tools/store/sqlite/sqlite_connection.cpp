/*
 * An SQLite connection is opened, configured and closed here, and its result codes become
 * UserStoreError kinds. Statements are prepared lazily into numbered slots and kept until the
 * destructor finalises them. Callers wrap a statement in a SqliteStep, step it, and pass an
 * unexpected code to Fail, which throws.
 */
#include "tools/store/sqlite/sqlite_connection.h"

#include "tools/store/sqlite/sqlite_process_setup.h"

namespace zx8tool {

namespace fs = std::filesystem;
using Kind = UserStoreError::Kind;

// The low byte holds the primary code and the higher bits refine it: SQLITE_BUSY_SNAPSHOT is 517,
// and 517 & 0xFF is 5, SQLITE_BUSY.
Kind SqliteErrorKind(int code)
{
    switch (code & 0xFF) {
        case SQLITE_NOTADB:
            return Kind::NotAStore;
        case SQLITE_CORRUPT:
            return Kind::Corrupt;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return Kind::Busy;
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_READONLY:
        case SQLITE_AUTH:
        case SQLITE_IOERR:
            return Kind::Unreadable;
        default:
            return Kind::Failed;
    }
}

std::string SqliteStep::Column(int index)
{
    // The text is fetched before its length, because fetching may convert the value and so change
    // its byte count. An SQL NULL becomes an empty string.
    const unsigned char* text = sqlite3_column_text(statement, index);
    return text != nullptr ? std::string(reinterpret_cast<const char*>(text),
                                         static_cast<size_t>(sqlite3_column_bytes(statement, index)))
                           : std::string();
}

SqliteConnection::SqliteConnection(const fs::path& file, int busyTimeoutMs) : file(file)
{
    PrepareSqliteForStores();
    const int code = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. It holds the message and must
        // still be closed; it is null when there was no memory for it.
        const std::string why = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
        sqlite3_close(db);
        db = nullptr;
        throw UserStoreError(SqliteErrorKind(code), "cannot open store file " + file.string() + ": " + why);
    }
    sqlite3_busy_timeout(db, busyTimeoutMs);
    try {
        // Removed users' digests are overwritten in the file, not merely unlinked.
        Execute("PRAGMA secure_delete = ON");
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the handle is
        // closed here.
        sqlite3_close(db);
        throw;
    }
}

SqliteConnection::~SqliteConnection()
{
    // sqlite3_close refuses while statements remain, so they go first. Slots never used hold null,
    // which sqlite3_finalize ignores.
    for (sqlite3_stmt* statement : statements) sqlite3_finalize(statement);
    sqlite3_close(db);
}

void SqliteConnection::Execute(const char* sql)
{
    char* message = nullptr;
    const int code = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (code != SQLITE_OK) {
        const std::string why = message != nullptr ? message : sqlite3_errstr(code);
        sqlite3_free(message);
        throw UserStoreError(SqliteErrorKind(code), "store file " + file.string() + ": " + why);
    }
}

sqlite3_stmt* SqliteConnection::Statement(size_t slot, const char* sql)
{
    if (statements.size() <= slot) statements.resize(slot + 1, nullptr);
    // The text counts only on a slot's first use; a later call with other SQL would still get the
    // first statement.
    if (statements[slot] == nullptr) {
        const int code = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statements[slot], nullptr);
        if (code != SQLITE_OK) Fail("cannot read the store", code);
    }
    return statements[slot];
}

void SqliteConnection::Fail(const std::string& what, int code)
{
    if ((code & 0xFF) == SQLITE_NOTADB || (code & 0xFF) == SQLITE_CORRUPT)
        throw UserStoreError(SqliteErrorKind(code),
                             "store file " + file.string() + " is not an SQLite database, or it is corrupt");
    // This is the message of the connection's latest failed call, so Fail must come before any
    // further call on it.
    std::string why = sqlite3_errmsg(db);
    if ((code & 0xFF) == SQLITE_BUSY) why += " (another process holds the store locked)";
    throw UserStoreError(SqliteErrorKind(code), "store file " + file.string() + ": " + what + ": " + why);
}

}  // namespace zx8tool
