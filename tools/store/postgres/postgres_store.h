#pragma once
// The credential store in a PostgreSQL database, for a farm of servers that
// share one user base. Like the SQLite store it keeps a schema version, the
// realm the digests were made for and one row per user with the stored
// digest; names are kept as bytes (bytea), exactly as the header carries them.
// The tables are made on first use, idempotently even when several programs
// start at once, in the first schema of the connection's search_path.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/store/postgres/postgres_pool.h"

namespace zx8tool {

class PostgresStoreError : public std::runtime_error {
public:
    // NoStore: the database holds none yet (no table zx8_store).
    enum class Kind { BadUri, NoStore, NotAStore, Unsupported };
    PostgresStoreError(Kind kind, const std::string& message) : std::runtime_error(message), kind(kind) {}
    const Kind kind;
};

class PostgresStore {
public:
    static constexpr int kSchemaVersion = 1;
    enum class Mode { MustExist, CreateIfMissing };
    enum class Write { Added, Replaced, Exists, Missing };

    // A --store value that names a PostgreSQL database rather than a file.
    static bool IsUri(const std::string& store);
    // Refuses a URI that libpq cannot read or that carries a password: the
    // password comes from libpq's own sources (PGPASSFILE, ~/.pgpass,
    // PGPASSWORD), never from an argument that other users can see.
    static void CheckUri(const std::string& uri);
    // A --store value in libpq's keyword=value form ("host=db user=zx8"), which
    // zx8-host does not take: it is refused without being echoed, since it may
    // carry a password.
    static bool IsConnectionString(const std::string& store);

    // Checks (or, with Mode::CreateIfMissing, makes) the store for the realm.
    // Throws PostgresStoreError, or PgFault when the database does not answer.
    static std::unique_ptr<PostgresStore> Open(std::shared_ptr<PgPool> pool, Mode mode,
                                               const std::string& realmForNewStore = "");

    const std::string& Realm() const { return realm; }
    // Whether each change of a user is notified (channel zx8_users), so that digests may be kept.
    bool TellsChanges() const { return tellsChanges; }
    const std::shared_ptr<PgPool>& Pool() const { return pool; }

    // The stored digest, or none for an unknown user. Throws PgFault.
    std::optional<std::string> FetchDigest(const std::string& user);
    // One statement each, so that parallel writers of one name get one answer
    // each: Add answers Added or Exists, Replace Replaced or Missing; Put adds
    // or replaces. The digest must be 32 lowercase hexadecimal digits
    // (std::invalid_argument otherwise).
    Write Add(const std::string& user, const std::string& digest);
    Write Replace(const std::string& user, const std::string& digest);
    void Put(const std::string& user, const std::string& digest);
    // False when there was no such user.
    bool Remove(const std::string& user);
    std::vector<std::string> Users();

    static bool IsDigestText(const std::string& text);

private:
    PostgresStore(std::shared_ptr<PgPool> pool, std::string realm);

    std::shared_ptr<PgPool> pool;
    std::string realm;
    bool tellsChanges = false;
};

}  // namespace zx8tool
