#pragma once
// A credential store as zx8-host uses it: the kit's lookup for the server, plus
// what the user commands need (an add that fails on an existing name, a change
// that fails on a missing one, the list) and the realm it was made for. Stores
// are chosen by their location (OpenUserStore, tools/cli/store_option.h); one may offer a used-nonce set
// that all servers on it share.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/credential_store.h"
#include "host/used_nonces.h"
#include "tools/common/tool_error.h"

namespace zx8tool {

// A store error; BadLocation (the location cannot name a store: a URI that
// carries a password, say) is a usage error.
class UserStoreError : public ToolError {
public:
    // BadLocation: the location cannot name a store (a URI that carries a password, say): a usage error.
    // NoStore: nothing is there yet, and a store may be made there (StoreOpening::create).
    // NotPermitted: the store's database refuses this program's role a privilege it needs.
    enum class Kind {
        Missing,
        NoStore,
        Unreadable,
        NotAStore,
        Corrupt,
        Unsupported,
        Busy,
        NotPermitted,
        Failed,
        BadLocation
    };
    UserStoreError(Kind kind, const std::string& message)
        : ToolError(kind == Kind::BadLocation ? kUsage : kStoreError, message), kind(kind)
    {
    }
    const Kind kind;
};

class UserStore : public zx8::host::CredentialStore {
public:
    enum class Change { Done, Exists, NoSuchUser };

    virtual const std::string& Realm() const = 0;
    // Where it is, for messages (a file name, a URI without its password).
    virtual const std::string& Location() const = 0;
    // Each one statement under the unique name; throw UserStoreError when the store cannot answer.
    virtual Change Add(std::string_view user, std::string_view storedDigest) = 0;
    virtual Change Replace(std::string_view user, std::string_view storedDigest) = 0;
    virtual Change RemoveUser(std::string_view user) = 0;
    virtual bool Has(std::string_view user) = 0;
    virtual std::vector<std::string> Users() = 0;
    // A set shared by every server on this store; none: each server keeps its own.
    virtual std::shared_ptr<zx8::host::UsedNonceSet> SharedUsedNonces() { return nullptr; }

    // The kit's writes, for a store used on its own: Put adds or replaces.
    zx8::host::Status Put(std::string_view user, std::string_view storedDigest) override;
    zx8::host::Status Remove(std::string_view user) override;
};

struct StoreOpening {
    bool create = false;                           // make the store when it is missing (user add)
    std::string realmForNewStore;                  // the realm a store made now is for
    int busyTimeoutMs = 2000;                      // how long a call waits for a lock another process holds
    std::function<void(const std::string&)> warn;  // for example, a store file others can read, or a database outage
    size_t connections = 8;          // a store server's connections, shared by the threads that use the store
    bool connectionsChosen = false;  // `connections` was asked for (--store-connections), not a default
    // A store server's used-nonce records: those of requests that arrive together
    // in one statement (false: a statement each, as before, for comparison).
    bool gatherNonceRecords = true;
    // A server logs a store's outages and refusals as they begin and end; a
    // command that fails tells its one failure itself.
    bool logFaults = true;
};

}  // namespace zx8tool
