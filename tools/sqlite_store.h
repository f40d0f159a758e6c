#pragma once
// The credential store's file: an SQLite database that keeps, per user, the
// name and the stored digest, and nothing else. The realm that the digests
// were made for and the schema version live in tables of their own. Every
// change runs in a transaction, so a crash never leaves a half-written user.

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zx8tool {

class StoreError : public std::runtime_error {
public:
    enum class Kind { Missing, Unreadable, NotAStore, Corrupt, Unsupported, Busy, Failed };
    StoreError(Kind kind, const std::string& message) : std::runtime_error(message), kind(kind) {}
    const Kind kind;
};

class SqliteStore {
public:
    static constexpr int kSchemaVersion = 1;
    enum class Mode { MustExist, CreateIfMissing };

    // Opens the file and checks that it is a store of this schema. A new store
    // (Mode::CreateIfMissing) is made for the realm given. Throws StoreError.
    static std::unique_ptr<SqliteStore> Open(const std::filesystem::path& file, Mode mode,
                                             const std::string& realmForNewStore = "");
    ~SqliteStore();
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    const std::string& Realm() const { return realm; }
    const std::filesystem::path& File() const { return file; }

    std::optional<std::string> FetchDigest(const std::string& user);
    bool HasUser(const std::string& user);
    // Inserts or replaces; the digest must be 32 lowercase hexadecimal digits.
    void PutDigest(const std::string& user, const std::string& digest);
    // False when there was no such user.
    bool RemoveUser(const std::string& user);
    std::vector<std::string> Users();

    static bool IsDigestText(const std::string& text);

private:
    SqliteStore(sqlite3* db, std::filesystem::path file);
    void Initialise(const std::string& newRealm);
    void Check();
    void Execute(const char* sql);
    [[noreturn]] void Fail(const std::string& what, int code);

    sqlite3* db;
    std::filesystem::path file;
    std::string realm;
};

}  // namespace zx8tool
