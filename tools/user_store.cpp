#include "user_store.h"

#include "postgres_store.h"
#include "postgres_user_store.h"
#include "sqlite_user_store.h"

namespace zx8tool {

using zx8::host::Status;

Status UserStore::Put(std::string_view user, std::string_view storedDigest)
{
    try {
        if (Replace(user, storedDigest) == Change::Done) return zx8::S_OK;
        if (Add(user, storedDigest) == Change::Done) return zx8::S_OK;
        // Added by someone else in between: this write is the later one.
        return Replace(user, storedDigest) == Change::Done ? zx8::S_OK : zx8::E_FAIL;
    } catch (const UserStoreError&) {
        return zx8::E_FAIL;
    }
}

Status UserStore::Remove(std::string_view user)
{
    try {
        return RemoveUser(user) == Change::Done ? zx8::S_OK : zx8::E_FAIL;
    } catch (const UserStoreError&) {
        return zx8::E_FAIL;
    }
}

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

}  // namespace zx8tool
