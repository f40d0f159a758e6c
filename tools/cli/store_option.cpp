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
    // A location with a scheme names a store server; anything else is a file path.
    const size_t scheme = location.find("://");
    if (scheme != std::string::npos && scheme > 0 &&
        location.find_first_not_of("abcdefghijklmnopqrstuvwxyz+.-") >= scheme)
        throw UserStoreError(UserStoreError::Kind::Unsupported,
                             "no store of the kind " + location.substr(0, scheme) + ":// is built into zx8-host");
    return SqliteUserStore::Open(location, opening);
}

std::shared_ptr<UserStore> OpenStore(const std::string& location, StoreOpening opening)
{
    if (!opening.warn)
        opening.warn = [](const std::string& warning) { std::cerr << "zx8-host: warning: " << warning << "\n"; };
    return OpenUserStore(location, opening);
}

void CheckStoreRealm(const UserStore& store, const std::string& realm)
{
    if (store.Realm() != realm)
        throw ToolError(kRealmMismatch, "realm mismatch: store " + store.Location() + " holds digests for realm \"" +
                                            store.Realm() + "\", not \"" + realm + "\"");
}

}  // namespace zx8tool
