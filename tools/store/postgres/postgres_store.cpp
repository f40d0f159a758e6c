/*
 * Keeps a realm and one digest per user in a PostgreSQL database, and judges command-line values
 * that may name that database. Those values are examined as text, before any connection. Open then
 * reads the store row through the pool, makes the tables if the mode allows, checks the schema
 * version and looks for the change trigger before it builds the object, whose methods each run one
 * statement. Reads may be run a second time after a lost connection, so their work must bear
 * repeating; changes and schema scripts run once. PgFault reaches the caller, except where a
 * missing table or a trigger that could not be added is an accepted outcome.
 */
#include "tools/store/postgres/postgres_store.h"

#include <libpq-fe.h>

#include <cctype>
#include <filesystem>

namespace zx8tool {

namespace {

constexpr const char* kUndefinedTable = "42P01";

// Two lowercase digits for each byte, high half first, so that a realm holding quotes or any other
// byte can stand inside the creation script's SQL text: the two bytes a' become 6127.
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Read as unsigned: where char is signed, a byte such as 0xE9 would be negative and the shift
    // would index before the table.
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 0xF];
    }
    return hex;
}

// Each change of a user notifies the channel zx8_users with the name in hex
// ("*": all of them), so that servers drop what they keep of it.
constexpr const char* kChangeTrigger =
    "CREATE OR REPLACE FUNCTION zx8_users_notify() RETURNS trigger LANGUAGE plpgsql AS $zx8$"
    "BEGIN"
    "  IF TG_OP = 'TRUNCATE' THEN PERFORM pg_notify('zx8_users', '*'); RETURN NULL; END IF;"
    "  IF TG_OP <> 'INSERT' THEN PERFORM pg_notify('zx8_users', encode(OLD.name, 'hex')); END IF;"
    "  IF TG_OP <> 'DELETE' THEN PERFORM pg_notify('zx8_users', encode(NEW.name, 'hex')); END IF;"
    "  RETURN NULL;"
    "END $zx8$;"
    "DO $zx8$ BEGIN"
    "  IF NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgname = 'zx8_users_notify'"
    "                 AND tgrelid = 'zx8_users'::regclass) THEN"
    "    CREATE TRIGGER zx8_users_notify AFTER INSERT OR UPDATE OR DELETE ON zx8_users"
    "      FOR EACH ROW EXECUTE FUNCTION zx8_users_notify();"
    "    CREATE TRIGGER zx8_users_notify_all AFTER TRUNCATE ON zx8_users"
    "      FOR EACH STATEMENT EXECUTE FUNCTION zx8_users_notify();"
    "  END IF;"
    "END $zx8$;";

// Made under a transaction-scoped advisory lock: two programs creating the
// tables at once would otherwise collide in the catalogue even with IF NOT EXISTS.
std::string CreationScript(const std::string& realm)
{
    // One transaction, so a failure part way leaves no half-made store, and the advisory lock
    // lasts until the commit. The primary key on a column that can only be true limits zx8_store
    // to one row; a second creator's INSERT therefore does nothing and the first creator's realm
    // stands.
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
           "CREATE INDEX IF NOT EXISTS zx8_used_nonces_expires ON zx8_used_nonces (expires);" +
           std::string(kChangeTrigger) + "INSERT INTO zx8_store (version, realm) VALUES (" +
           std::to_string(PostgresStore::kSchemaVersion) + ", decode('" + Hex(realm) +
           "', 'hex')) ON CONFLICT DO NOTHING;"
           "COMMIT;";
}

// With missing set, the version and realm are only defaults. It covers both a table that is not
// there and a table without a row.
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
                // Assigned on both outcomes, so a second run after a lost connection overwrites
                // what the first one left.
                const PgResult result = connection.Run(PgStatement::ReadStore, {});
                row.missing = result.Rows() == 0;
                if (!row.missing) {
                    row.version = result.Integer(0, 0);
                    row.realm = result.Bytes(0, 1);
                }
            } catch (const PgFault& e) {
                // Only the server's word that the table is not there means no store; a
                // refusal, a timeout or a lost connection is told as what it is.
                if (e.state != kUndefinedTable) throw;
                row.missing = true;
            }
        },
        PgPool::Retry::OnLostConnection);
    return row;
}

// to_regclass yields null for a table that does not exist, so the count is then 0 where a
// ::regclass cast would raise an error. Trigger names are unique within a table, so the count is 0
// or 1, compared here as text.
bool HasChangeTrigger(PgPool& pool)
{
    bool tells = false;
    pool.Use(
        [&](PgConnection& connection) {
            tells = connection
                        .Execute(
                            "SELECT count(*) FROM pg_trigger WHERE tgname = 'zx8_users_notify' AND "
                            "tgrelid = to_regclass('zx8_users')")
                        .Bytes(0, 0) == "1";
        },
        PgPool::Retry::OnLostConnection);
    return tells;
}

}  // namespace

bool PostgresStore::IsUri(const std::string& store)
{
    // rfind from position 0 can match only at the start, so a scheme further into a path does not
    // count. The comparison is case-sensitive.
    return store.rfind("postgresql://", 0) == 0 || store.rfind("postgres://", 0) == 0;
}

namespace {

const char* const kPasswordRefusal =
    "--store carries a password, which every user of this machine can read in the process list; put it in a "
    "password file (PGPASSFILE or ~/.pgpass) instead";

// %XX decoded; an escape that is not one stays as it is.
std::string PercentDecoded(std::string_view text)
{
    auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie within the text: "%70" gives 7 * 16 + 0 = 112, the letter p, while
        // a trailing "%7" is copied as it stands. Decoding is done once, so "%2570" becomes "%70"
        // and no more.
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Whether the URI names a password anywhere libpq might find one: user:password@
// before the hosts, or a query parameter whose name reads "password" once
// decoded (whatever its value, and however many times: libpq keeps the last).
// Looked at before libpq reads the URI, whose messages may quote a value.
bool NamesAPassword(std::string_view uri)
{
    const size_t scheme = uri.find("://");
    const size_t authorityStart = scheme == std::string_view::npos ? 0 : scheme + 3;
    const size_t authorityEnd = std::min(uri.find_first_of("/?", authorityStart), uri.size());
    const std::string_view authority = uri.substr(authorityStart, authorityEnd - authorityStart);
    // The last @ is taken, so a password that itself holds an unescaped @ still falls wholly in
    // the part searched for a colon.
    if (const size_t at = authority.rfind('@');
        at != std::string_view::npos && authority.substr(0, at).find(':') != std::string_view::npos)
        return true;
    const size_t query = uri.find('?', authorityStart);
    if (query == std::string_view::npos) return false;
    std::string_view rest = uri.substr(query + 1);
    while (!rest.empty()) {
        const size_t end = std::min(rest.find('&'), rest.size());
        const std::string_view pair = rest.substr(0, end);
        // A parameter without "=" is a name in full. The name is decoded before it is compared, so
        // "pass%77ord=x" is caught as well.
        const std::string key = PercentDecoded(pair.substr(0, std::min(pair.find('='), pair.size())));
        if (key == "password") return true;
        // A dbname holding a connection string of its own may carry one as well.
        if (key == "dbname" && PercentDecoded(pair).find("password") != std::string::npos) return true;
        // The last parameter has no & after it; rest then becomes empty and ends the loop.
        rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
    }
    return false;
}

}  // namespace

void PostgresStore::CheckUri(const std::string& uri)
{
    // Must come before the parse below, whose error text goes into the exception.
    if (NamesAPassword(uri)) throw PostgresStoreError(PostgresStoreError::Kind::BadUri, kPasswordRefusal);
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
    if (options == nullptr) {
        // Copied before the free, as the message belongs to libpq. A null result without a message
        // means that memory ran out.
        std::string why = error != nullptr ? error : "out of memory";
        PQfreemem(error);
        while (!why.empty() && why.back() == '\n') why.pop_back();
        // libpq's message names the part it could not read; no password is in the URI by now.
        throw PostgresStoreError(PostgresStoreError::Kind::BadUri, "--store is not a PostgreSQL URI: " + why);
    }
    // A second look, at what libpq itself understood. The parse fills in only what the string
    // states, not defaults or the environment, so a PGPASSWORD set there does not cause a refusal.
    bool password = false;
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (std::string(option->keyword) == "password" && option->val != nullptr && *option->val != '\0')
            password = true;
    }
    // Freed before the throw, which is why the finding is kept in a flag.
    PQconninfoFree(options);
    if (password) throw PostgresStoreError(PostgresStoreError::Kind::BadUri, kPasswordRefusal);
}

// True also for a PostgreSQL URI with a query part, since libpq parses that too; IsUri tells the
// two forms apart.
bool PostgresStore::IsConnectionString(const std::string& store)
{
    std::error_code ec;
    // A file that exists is a file whatever its name. With the error code passed, a path that
    // cannot be examined counts as absent instead of throwing.
    if (store.find('=') == std::string::npos || std::filesystem::exists(store, ec)) return false;
    // keyword = value pairs as libpq reads them; a file name such as "a=b.db" names no keyword of libpq's.
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(store.c_str(), &error);
    // Dropped unread, because libpq's message may quote part of the value.
    PQfreemem(error);
    if (options != nullptr) {
        PQconninfoFree(options);
        return true;
    }
    // One libpq cannot read (a misspelt keyword) is not echoed either when a password may be in it.
    std::string lower = store;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // "hots=db password=x" fails to parse but contains "pass", so it counts as a connection
    // string; "a=b.db" matches none of these and stays a file name.
    return lower.find("pass") != std::string::npos || lower.find("pwd") != std::string::npos ||
           lower.find("host=") != std::string::npos || lower.find("user=") != std::string::npos;
}

std::unique_ptr<PostgresStore> PostgresStore::Open(std::shared_ptr<PgPool> pool, Mode mode,
                                                   const std::string& realmForNewStore)
{
    // The realm passed in matters only if a store is made here; an existing store keeps its own,
    // and the caller learns it from Realm().
    StoreRow row = ReadStoreRow(*pool);
    if (row.missing) {
        if (mode == Mode::MustExist)
            throw PostgresStoreError(PostgresStoreError::Kind::NoStore,
                                     "the database holds no zx8-host credential store (table zx8_store); "
                                     "`user add` makes one");
        pool->Use([&](PgConnection& connection) { connection.Execute(CreationScript(realmForNewStore)); },
                  PgPool::Retry::Never);
        // Read back instead of assumed: another program may have made the store in the meantime,
        // and then its realm is the one that holds.
        row = ReadStoreRow(*pool);
        if (row.missing)
            throw PostgresStoreError(PostgresStoreError::Kind::NotAStore,
                                     "the database's zx8_store table names no realm");
    }
    // Older and newer versions are both refused, and before the trigger step, so that a store of
    // another version is not altered.
    if (row.version != kSchemaVersion)
        throw PostgresStoreError(PostgresStoreError::Kind::Unsupported,
                                 "the database's store has schema version " + std::to_string(row.version) +
                                     "; this program reads version " + std::to_string(kSchemaVersion));
    bool tells = HasChangeTrigger(*pool);
    // MustExist leaves the database unchanged. A store just made by the script above already has
    // its trigger and skips this.
    if (!tells && mode == Mode::CreateIfMissing) {
        // A store made by an earlier version: provisioning adds the trigger when it may.
        try {
            // A failure here, such as a role without the privilege, does not stop the opening: the
            // store works without the trigger, and TellsChanges() then answers false so that
            // callers know digests must not be kept.
            pool->Use(
                [](PgConnection& connection) {
                    connection.Execute(std::string("BEGIN;") + kChangeTrigger + "COMMIT;");
                },
                PgPool::Retry::Never);
        } catch (const PgFault&) {
        }
        // Asked of the database again, so the answer reflects what is there and not whether the
        // attempt above succeeded.
        tells = HasChangeTrigger(*pool);
    }
    // The constructor is private, so make_unique could not reach it. The pool is moved from here
    // on and must not be used through the parameter again.
    auto store = std::unique_ptr<PostgresStore>(new PostgresStore(std::move(pool), std::move(row.realm)));
    store->tellsChanges = tells;
    return store;
}

PostgresStore::PostgresStore(std::shared_ptr<PgPool> pool, std::string realm)
    : pool(std::move(pool)), realm(std::move(realm))
{
}

// The same rule as the table's CHECK: exactly 32 characters of 0-9 and a-f, so uppercase digits
// are refused.
bool PostgresStore::IsDigestText(const std::string& text)
{
    if (text.size() != 32) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The name is the table's primary key, so there is at most one row. An outage throws and is never
// reported as an unknown user.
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

// Returns the number of rows changed, from which the callers derive their answers. Not repeated
// after a lost connection: if an Add had been committed just before the loss, a second run would
// find the user there and wrongly answer Exists.
long Change(PgPool& pool, PgStatement statement, std::vector<PgParam> params)
{
    long affected = 0;
    pool.Use([&](PgConnection& connection) { affected = connection.Run(statement, params).Affected(); },
             PgPool::Retry::Never);
    return affected;
}

// Called before the pool is touched, so a malformed digest costs no connection and no round trip.
void RequireDigest(const std::string& digest)
{
    if (!PostgresStore::IsDigestText(digest))
        throw std::invalid_argument("refusing to store anything but a 32-digit digest");
}

}  // namespace

PostgresStore::Write PostgresStore::Add(const std::string& user, const std::string& digest)
{
    RequireDigest(digest);
    // The row count of the single statement decides, with no lookup beforehand, so two programs
    // adding one name cannot both be told Added.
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
    // The count is ignored, as adding and replacing are equally good outcomes here; failure shows
    // only as an exception.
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
            // The work may run twice; without this, names gathered by a first run could appear
            // again.
            names.clear();
            const PgResult result = connection.Run(PgStatement::ListUsers, {});
            for (int row = 0; row < result.Rows(); ++row) names.push_back(result.Bytes(row, 0));
        },
        PgPool::Retry::OnLostConnection);
    return names;
}

}  // namespace zx8tool
