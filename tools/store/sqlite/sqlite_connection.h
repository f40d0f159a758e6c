#pragma once
// One connection to the store file, with its prepared statements, and the
// pieces every statement on it uses: the error kind of an SQLite result and a
// statement reset for its next use on every path.

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/store/user_store.h"

namespace zx8tool {

UserStoreError::Kind SqliteErrorKind(int code);

// One statement, reset for its next use on every path. Resetting it also ends
// the read transaction it began, so the next use sees the file as it is then.
class SqliteStep {
public:
    explicit SqliteStep(sqlite3_stmt* statement) : statement(statement) {}
    ~SqliteStep()
    {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
    SqliteStep(const SqliteStep&) = delete;
    SqliteStep& operator=(const SqliteStep&) = delete;
    // The text is borrowed until the step ends.
    void Bind(int index, std::string_view text)
    {
        sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    }
    int Next() { return sqlite3_step(statement); }
    std::string Column(int index);
    int Integer(int index) { return sqlite3_column_int(statement, index); }

private:
    sqlite3_stmt* statement;
};

// Used by one thread at a time (it is opened without SQLite's own mutex); its
// statements are finalised before it closes.
class SqliteConnection {
public:
    // Throws UserStoreError.
    SqliteConnection(const std::filesystem::path& file, int busyTimeoutMs);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Throws UserStoreError.
    void Execute(const char* sql);
    // The statement for the text in that slot, prepared on its first use; throws UserStoreError.
    sqlite3_stmt* Statement(size_t slot, const char* sql);
    [[noreturn]] void Fail(const std::string& what, int code);
    sqlite3* Handle() { return db; }

private:
    const std::filesystem::path file;
    sqlite3* db = nullptr;
    std::vector<sqlite3_stmt*> statements;
};

}  // namespace zx8tool
