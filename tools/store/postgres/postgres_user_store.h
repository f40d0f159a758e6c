#pragma once
// The user store on a PostgreSQL server (a postgresql:// location): the users
// and the used-nonce set that every server on the database shares, so that a
// farm of servers verifies any answer and accepts each once.

#include <memory>
#include <mutex>
#include <string>

#include "tools/store/postgres/postgres_digest_cache.h"
#include "tools/store/postgres/postgres_store.h"
#include "tools/store/postgres/postgres_used_nonces.h"
#include "tools/store/user_store.h"

namespace zx8tool {

class PostgresUserStore final : public UserStore {
public:
    // Throws UserStoreError: BadLocation for a URI that libpq cannot read or that
    // carries a password, NoStore when the database holds none yet, NotPermitted
    // when it refuses the role a privilege, Failed when it does not answer.
    static std::shared_ptr<PostgresUserStore> Open(const std::string& uri, const StoreOpening& opening);

    const std::string& Realm() const override { return store->Realm(); }
    const std::string& Location() const override { return location; }

    // Answered before it returns, on the caller's thread; a database that cannot answer is a fault.
    // From the first call on, digests found are kept while the database tells each change
    // (PgDigestCache), so that a kept one costs no round trip.
    void LookUp(std::string_view user, zx8::host::LookupCompletion done) override;
    Change Add(std::string_view user, std::string_view storedDigest) override;
    Change Replace(std::string_view user, std::string_view storedDigest) override;
    Change RemoveUser(std::string_view user) override;
    bool Has(std::string_view user) override;
    std::vector<std::string> Users() override;
    // The set in the database; its expired rows are removed in the background from the first call on.
    std::shared_ptr<zx8::host::UsedNonceSet> SharedUsedNonces() override;

private:
    PostgresUserStore(std::unique_ptr<PostgresStore> store, std::string location, size_t gatheredStatements);

    std::unique_ptr<PostgresStore> store;
    std::string location;
    size_t gatheredStatements;  // 0: one statement per used-nonce record
    std::once_flag removing;
    std::shared_ptr<PostgresUsedNonces> used;
    std::once_flag caching;
    std::unique_ptr<PgDigestCache> cache;
};

}  // namespace zx8tool
