#pragma once
// The store named by --store: a PostgreSQL URI or an SQLite store file.

#include <memory>
#include <string>

#include "tools/store/user_store.h"

namespace zx8tool {

// The store at the location: a file path is an SQLite store file. Throws UserStoreError.
std::shared_ptr<UserStore> OpenUserStore(const std::string& location, const StoreOpening& opening);
// Opens the store at the location for a subcommand, with its warnings on standard
// error; throws UserStoreError.
std::shared_ptr<UserStore> OpenStore(const std::string& location, StoreOpening opening = {});
// The same, without making anything: none when nothing is made there yet (a
// store file that does not exist, a database without the tables).
std::shared_ptr<UserStore> OpenStoreIfMade(const std::string& location, StoreOpening opening = {});
// Throws ToolError (kRealmMismatch) when the store was made for another realm.
void CheckStoreRealm(const UserStore& store, const std::string& realm);

}  // namespace zx8tool
