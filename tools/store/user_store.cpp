#include "tools/store/user_store.h"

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

}  // namespace zx8tool
