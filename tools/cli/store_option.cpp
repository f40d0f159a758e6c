/*
 * Chooses the kind of store from the form of its location and opens it. The two public openers go
 * through one helper, which refuses options that do not fit, supplies a warning sink and decides
 * whether a store not made yet is an error or a null pointer.
 */
#include "tools/cli/store_option.h"

#include <iostream>

#include "tools/common/tool_error.h"
#include "tools/store/postgres/postgres_store.h"
#include "tools/store/postgres/postgres_user_store.h"
#include "tools/store/sqlite/sqlite_user_store.h"

namespace zx8tool {

std::shared_ptr<UserStore> OpenUserStore(const std::string& location, const StoreOpening& opening)
{
    if (PostgresStore::IsUri(location)) return PostgresUserStore::Open(location, opening);
    if (PostgresStore::IsConnectionString(location))
        throw UserStoreError(UserStoreError::Kind::BadLocation,
                             "--store takes a PostgreSQL database as a postgresql:// URI, not as key=value words "
                             "(not repeated here: they may carry a password)");
    // A location with a scheme names a store server; anything else is a file path.
    const size_t scheme = location.find("://");
    if (scheme != std::string::npos && scheme > 0 &&
        location.find_first_not_of("abcdefghijklmnopqrstuvwxyz+.-") >= scheme)
        throw UserStoreError(UserStoreError::Kind::Unsupported,
                             "no store of the kind " + location.substr(0, scheme) + ":// is built into zx8-host");
    return SqliteUserStore::Open(location, opening);
}

namespace {

std::shared_ptr<UserStore> Open(const std::string& location, StoreOpening opening, bool noStoreIsNull)
{
    if (opening.connectionsChosen && !PostgresStore::IsUri(location))
        throw ToolError(kUsage, "--store-connections applies to a PostgreSQL store; store file " + location +
                                    " is opened once per worker thread");
    if (!opening.warn)
        opening.warn = [](const std::string& warning) { std::cerr << "zx8-host: warning: " << warning << "\n"; };
    try {
        return OpenUserStore(location, opening);
    } catch (const UserStoreError& e) {
        // Only a store not made yet becomes null; other failures still throw, so a caller cannot
        // mistake a broken store for an absent one.
        if (noStoreIsNull && e.kind == UserStoreError::Kind::NoStore) return nullptr;
        throw;  // it carries its exit code
    }
}

}  // namespace

std::shared_ptr<UserStore> OpenStore(const std::string& location, StoreOpening opening)
{
    return Open(location, std::move(opening), false);
}

std::shared_ptr<UserStore> OpenStoreIfMade(const std::string& location, StoreOpening opening)
{
    // Overrides whatever the caller put in the opening, so this path never asks for a store to be
    // made.
    opening.create = false;
    return Open(location, std::move(opening), true);
}

void CheckStoreRealm(const UserStore& store, const std::string& realm)
{
    if (store.Realm() != realm)
        throw ToolError(kRealmMismatch, "realm mismatch: store " + store.Location() + " holds digests for realm \"" +
                                            store.Realm() + "\", not \"" + realm + "\"");
}

}  // namespace zx8tool
