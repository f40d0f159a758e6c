#pragma once
// Writes a user's password into the credential store through the plug-in's
// credential store writer, so that the store receives only the stored digest.

#include <filesystem>
#include <string>

#include "host/store_object.h"
#include "host/plugin_module.h"
#include "host/sqlite_store.h"
#include "host/work_queue.h"

namespace zx8host {

struct PasswordWrite {
    std::filesystem::path store;
    std::string realm;
    SqliteStore::Mode mode = SqliteStore::Mode::MustExist;  // CreateIfMissing makes the store for the realm
    ReplyTiming storeTiming = ReplyTiming::Inline;
    ErrorSink errors;
};

// The status the store answered through the plug-in. The password is wiped.
zx8::Result WritePassword(const PluginModule& module, const PasswordWrite& write, const std::string& user,
                          std::string& password);

}  // namespace zx8host
