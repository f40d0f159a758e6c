#include "tools/store/postgres/postgres_store.h"

#include <libpq-fe.h>

namespace zx8tool {

namespace {

constexpr const char* kUndefinedTable = "42P01";

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 0xF];
    }
    return hex;
}

// Made under a transaction-scoped advisory lock: two programs creating the
// tables at once would otherwise collide in the catalogue even with IF NOT EXISTS.
std::string CreationScript(const std::string& realm)
{
    return "BEGIN;"
           "SELECT pg_advisory_xact_lock(2059381152, 1);"
           "CREATE TABLE IF NOT EXISTS zx8_store ("
           "  single boolean PRIMARY KEY DEFAULT true CHECK (single),"
           "  version integer NOT NULL,"
           "  realm bytea NOT NULL);"
           "CREATE TABLE IF NOT EXISTS zx8_users ("
           "  name bytea PRIMARY KEY,"
           "  digest text NOT NULL CHECK (digest ~ '^[0-9a-f]{32}$'));"
           "CREATE TABLE IF NOT EXISTS zx8_used_nonces ("
           "  nonce bytea PRIMARY KEY,"
           "  expires bigint NOT NULL);"
           "CREATE INDEX IF NOT EXISTS zx8_used_nonces_expires ON zx8_used_nonces (expires);"
           "INSERT INTO zx8_store (version, realm) VALUES (" +
           std::to_string(PostgresStore::kSchemaVersion) + ", decode('" + Hex(realm) +
           "', 'hex')) ON CONFLICT DO NOTHING;"
           "COMMIT;";
}

struct StoreRow {
    bool missing = false;
    int64_t version = 0;
    std::string realm;
};

StoreRow ReadStoreRow(PgPool& pool)
{
    StoreRow row;
    pool.Use(
        [&row](PgConnection& connection) {
            try {
                const PgResult result = connection.Run(PgStatement::ReadStore, {});
                row.missing = result.Rows() == 0;
                if (!row.missing) {
                    row.version = result.Integer(0, 0);
                    row.realm = result.Bytes(0, 1);
                }
            } catch (const PgFault&) {
                if (connection.LastState() != kUndefinedTable) throw;
                row.missing = true;
            }
        },
        PgPool::Retry::OnLostConnection);
    return row;
}

}  // namespace

bool PostgresStore::IsUri(const std::string& store)
{
    return store.rfind("postgresql://", 0) == 0 || store.rfind("postgres://", 0) == 0;
}

void PostgresStore::CheckUri(const std::string& uri)
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
    if (options == nullptr) {
        std::string why = error != nullptr ? error : "out of memory";
        PQfreemem(error);
        while (!why.empty() && why.back() == '\n') why.pop_back();
        // libpq's message names the part it could not read, never a password.
        throw PostgresStoreError(PostgresStoreError::Kind::BadUri, "--store is not a PostgreSQL URI: " + why);
    }
    bool password = false;
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (std::string(option->keyword) == "password" && option->val != nullptr && *option->val != '\0')
            password = true;
    }
    PQconninfoFree(options);
    if (password)
        throw PostgresStoreError(PostgresStoreError::Kind::BadUri,
                                 "--store carries a password, which every user of this machine can read in the "
                                 "process list; put it in a password file (PGPASSFILE or ~/.pgpass) instead");
}

std::unique_ptr<PostgresStore> PostgresStore::Open(std::shared_ptr<PgPool> pool, Mode mode,
                                                   const std::string& realmForNewStore)
{
    StoreRow row = ReadStoreRow(*pool);
    if (row.missing) {
        if (mode == Mode::MustExist)
            throw PostgresStoreError(PostgresStoreError::Kind::NotAStore,
                                     "the database holds no zx8-host credential store (table zx8_store); "
                                     "`user add` makes one");
        pool->Use([&](PgConnection& connection) { connection.Execute(CreationScript(realmForNewStore)); },
                  PgPool::Retry::Never);
        row = ReadStoreRow(*pool);
        if (row.missing)
            throw PostgresStoreError(PostgresStoreError::Kind::NotAStore,
                                     "the database's zx8_store table names no realm");
    }
    if (row.version != kSchemaVersion)
        throw PostgresStoreError(PostgresStoreError::Kind::Unsupported,
                                 "the database's store has schema version " + std::to_string(row.version) +
                                     "; this program reads version " + std::to_string(kSchemaVersion));
    return std::unique_ptr<PostgresStore>(new PostgresStore(std::move(pool), std::move(row.realm)));
}

PostgresStore::PostgresStore(std::shared_ptr<PgPool> pool, std::string realm)
    : pool(std::move(pool)), realm(std::move(realm))
{
}

bool PostgresStore::IsDigestText(const std::string& text)
{
    if (text.size() != 32) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::optional<std::string> PostgresStore::FetchDigest(const std::string& user)
{
    std::optional<std::string> digest;
    pool->Use(
        [&](PgConnection& connection) {
            const PgResult result = connection.Run(PgStatement::FetchDigest, {PgParam::Bytes(user)});
            if (result.Rows() > 0) digest = result.Bytes(0, 0);
        },
        PgPool::Retry::OnLostConnection);
    return digest;
}

namespace {

long Change(PgPool& pool, PgStatement statement, std::vector<PgParam> params)
{
    long affected = 0;
    pool.Use([&](PgConnection& connection) { affected = connection.Run(statement, params).Affected(); },
             PgPool::Retry::Never);
    return affected;
}

void RequireDigest(const std::string& digest)
{
    if (!PostgresStore::IsDigestText(digest))
        throw std::invalid_argument("refusing to store anything but a 32-digit digest");
}

}  // namespace

PostgresStore::Write PostgresStore::Add(const std::string& user, const std::string& digest)
{
    RequireDigest(digest);
    return Change(*pool, PgStatement::AddUser, {PgParam::Bytes(user), PgParam::Bytes(digest)}) == 1 ? Write::Added
                                                                                                    : Write::Exists;
}

PostgresStore::Write PostgresStore::Replace(const std::string& user, const std::string& digest)
{
    RequireDigest(digest);
    return Change(*pool, PgStatement::ReplaceDigest, {PgParam::Bytes(user), PgParam::Bytes(digest)}) == 1
               ? Write::Replaced
               : Write::Missing;
}

void PostgresStore::Put(const std::string& user, const std::string& digest)
{
    RequireDigest(digest);
    Change(*pool, PgStatement::PutDigest, {PgParam::Bytes(user), PgParam::Bytes(digest)});
}

bool PostgresStore::Remove(const std::string& user)
{
    return Change(*pool, PgStatement::RemoveUser, {PgParam::Bytes(user)}) > 0;
}

std::vector<std::string> PostgresStore::Users()
{
    std::vector<std::string> names;
    pool->Use(
        [&](PgConnection& connection) {
            names.clear();
            const PgResult result = connection.Run(PgStatement::ListUsers, {});
            for (int row = 0; row < result.Rows(); ++row) names.push_back(result.Bytes(row, 0));
        },
        PgPool::Retry::OnLostConnection);
    return names;
}

}  // namespace zx8tool
