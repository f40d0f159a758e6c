#pragma once
// The credential store file: an SQLite database holding, per user, the name and
// the stored digest, plus its schema version and the realm the digests were made
// for. Opened once: each thread that uses the store keeps a connection of its own,
// its statements prepared (SqliteConnectionPool). The file is in WAL mode
// (readers never wait for a writer), created 0600 with its journal, and its
// schema is made once even when several processes make the store at the same time.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/store/sqlite/sqlite_connection_pool.h"
#include "tools/store/user_store.h"

namespace zx8tool {

class SqliteUserStore final : public UserStore {
public:
    static constexpr int kSchemaVersion = 1;

    // Throws UserStoreError.
    static std::shared_ptr<SqliteUserStore> Open(const std::filesystem::path& file, const StoreOpening& opening);
    ~SqliteUserStore() override;
    SqliteUserStore(const SqliteUserStore&) = delete;
    SqliteUserStore& operator=(const SqliteUserStore&) = delete;

    const std::string& Realm() const override { return realm; }
    const std::string& Location() const override { return location; }

    // From any thread, answered before it returns; a file that cannot answer is a fault.
    void LookUp(std::string_view user, zx8::host::LookupCompletion done) override;
    // The digest of a user, or none; throws UserStoreError when the file cannot answer.
    std::optional<std::string> FetchDigest(std::string_view user);

    Change Add(std::string_view user, std::string_view digest) override;
    Change Replace(std::string_view user, std::string_view digest) override;
    Change RemoveUser(std::string_view user) override;
    bool Has(std::string_view user) override { return FetchDigest(user).has_value(); }
    std::vector<std::string> Users() override;

    // A warning text when others than the owner may read or write the file, else empty.
    static std::string PermissionWarning(const std::filesystem::path& file);

    // How often a lookup looks whether the file at the path is still the one opened.
    static constexpr std::chrono::milliseconds kIdentityCheckInterval{1000};

private:
    SqliteUserStore(std::filesystem::path file, int busyTimeoutMs);
    // Throws UserStoreError once the file at the path was removed or replaced
    // after opening: its connections would go on reading the old file, and a
    // new one beside them could mix the two files' journals. Told once.
    void CheckStillTheFileOpened();
    // One change; onNoRow when it changed no row. A name taken already is
    // Exists for an add; any other constraint is a refusal (UserStoreError).
    Change Write(size_t slot, const char* sql, std::string_view user, const std::string_view* digest, Change onNoRow);

    std::filesystem::path file;
    std::string location;
    int busyTimeoutMs;
    std::string realm;
    std::function<void(const std::string&)> warn;
    dev_t device = 0;
    ino_t inode = 0;
    std::atomic<int64_t> nextIdentityCheck{0};  // steady-clock milliseconds
    std::atomic<bool> notTheFileOpened{false};
    SqliteConnectionPool connections;
};

}  // namespace zx8tool
