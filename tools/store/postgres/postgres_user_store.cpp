/*
 * Each user operation is passed to a PostgresStore, and its results and exceptions are turned into
 * the terms of the UserStore interface. Open checks the URI, builds the connection pool, opens the
 * store on it and translates opening errors by kind. Lookups go through an optional digest cache
 * before they reach the database, while the other operations go straight to it. The cache and the
 * used-nonce set are each made on first need, under a once flag, and both draw on the store's
 * pool.
 */
#include "tools/store/postgres/postgres_user_store.h"

#include <algorithm>
#include <atomic>

namespace zx8tool {

namespace {

// Expired nonces are removed this often by every server; a row lives about a
// nonce lifetime plus the allowed skew plus at most this.
constexpr std::chrono::seconds kRemovalInterval{30};

// Statements of gathered nonce records under way at once: fewer than the pool's
// connections, so that records wait for one another rather than each taking a
// connection (and a commit) of its own; the rest serve lookups and removal.
size_t GatheredStatementsFor(size_t connections) { return std::max<size_t>(1, connections / 2); }

// Picks the error kind by the exception's dynamic type: a PgFault is told apart by its own kind,
// and anything else becomes Failed with its message unchanged. Only NotPermitted keeps a kind of
// its own, so a caller can tell missing privileges from an outage.
UserStoreError Failure(const std::exception& e)
{
    if (const auto* fault = dynamic_cast<const PgFault*>(&e); fault != nullptr) {
        switch (fault->kind) {
            case PgFault::Kind::NotPermitted:
                return UserStoreError(UserStoreError::Kind::NotPermitted,
                                      std::string("the database refuses this role: ") + e.what() +
                                          "; docs/reference-host.md (\"Running a farm\") lists the privileges "
                                          "servers and provisioning need");
            case PgFault::Kind::Refused:
                return UserStoreError(UserStoreError::Kind::Failed,
                                      std::string("the database refused the statement: ") + e.what());
            case PgFault::Kind::Unavailable:
                return UserStoreError(UserStoreError::Kind::Failed,
                                      std::string("the database cannot answer: ") + e.what());
        }
    }
    return UserStoreError(UserStoreError::Kind::Failed, e.what());
}

}  // namespace

std::shared_ptr<PostgresUserStore> PostgresUserStore::Open(const std::string& uri, const StoreOpening& opening)
{
    try {
        PostgresStore::CheckUri(uri);
        PgPoolSettings settings;
        settings.uri = uri;
        // When nonce records are gathered, this count also bounds their statements: 8 connections
        // allow 4 of them at once, and 1 connection still allows 1.
        settings.connections = opening.connections;
        // Outages are told from the moment the store is open; before, the failure is the opening's own.
        auto open = std::make_shared<std::atomic<bool>>(false);
        // Stays empty unless faults are to be logged and there is somewhere to send them. The
        // lambda shares ownership of the flag because the pool keeps the log after this function
        // has returned.
        PgLog log;
        if (opening.logFaults && opening.warn) {
            log = [open, warn = opening.warn](const std::string& line) {
                if (open->load()) warn(line);
            };
        }
        auto pool = std::make_shared<PgPool>(settings, std::move(log));
        std::unique_ptr<PostgresStore> store = PostgresStore::Open(
            pool, opening.create ? PostgresStore::Mode::CreateIfMissing : PostgresStore::Mode::MustExist,
            opening.realmForNewStore);
        open->store(true);
        // The URI carries no password (CheckUri), so it may appear in messages.
        return std::shared_ptr<PostgresUserStore>(new PostgresUserStore(
            std::move(store), uri, opening.gatherNonceRecords ? GatheredStatementsFor(opening.connections) : 0));
    } catch (const PostgresStoreError& e) {
        switch (e.kind) {
            case PostgresStoreError::Kind::BadUri:
                // The URI is not put in front here as it is for the other kinds, since a refused
                // one may carry a password.
                throw UserStoreError(UserStoreError::Kind::BadLocation, e.what());
            case PostgresStoreError::Kind::NoStore:
                throw UserStoreError(UserStoreError::Kind::NoStore, uri + ": " + e.what());
            case PostgresStoreError::Kind::NotAStore:
                throw UserStoreError(UserStoreError::Kind::NotAStore, uri + ": " + e.what());
            case PostgresStoreError::Kind::Unsupported:
                throw UserStoreError(UserStoreError::Kind::Unsupported, uri + ": " + e.what());
        }
        throw;
    } catch (const PgFault& e) {
        throw Failure(e);
    }
}

PostgresUserStore::PostgresUserStore(std::unique_ptr<PostgresStore> store, std::string location,
                                     size_t gatheredStatements)
    : store(std::move(store)), location(std::move(location)), gatheredStatements(gatheredStatements)
{
}

void PostgresUserStore::LookUp(std::string_view user, zx8::host::LookupCompletion done)
{
    std::call_once(caching, [this] {
        // Without a database that tells its changes, a kept digest could outlive a replaced or
        // removed user, so no cache is made and each lookup runs a query.
        if (store->TellsChanges()) cache = std::make_unique<PgDigestCache>(store->Pool()->Uri());
    });
    try {
        const std::string name(user);
        if (cache) {
            if (std::optional<std::string> kept = cache->Find(name)) return done.Found(*kept);
        }
        // Read before the fetch, so that the number handed to Keep dates from before the digest
        // was read. Taken afterwards, it could not reveal a change that arrived while the query
        // ran.
        const uint64_t asked = cache ? cache->Generation() : 0;
        if (std::optional<std::string> digest = store->FetchDigest(name)) {
            // Only digests that were found are kept. A name the database does not know is asked
            // for again at the next lookup, so a user added later is not hidden by an old answer.
            if (cache) cache->Keep(name, *digest, asked);
            done.Found(*digest);
        } else {
            done.NotFound();
        }
    } catch (const PgFault& e) {
        // The pool logs the outage or the refusal and its cause once; each request's line needs no more.
        done.Fault(e.kind == PgFault::Kind::NotPermitted ? "the database refuses this role"
                                                         : "the database cannot answer");
    } catch (const std::exception& e) {
        done.Fault(e.what());
    }
}

UserStore::Change PostgresUserStore::Add(std::string_view user, std::string_view storedDigest)
{
    try {
        // The insert itself decides whether the name was free; a separate check beforehand would
        // leave room for another server to add the same name in between.
        return store->Add(std::string(user), std::string(storedDigest)) == PostgresStore::Write::Added ? Change::Done
                                                                                                       : Change::Exists;
    } catch (const std::exception& e) {
        throw Failure(e);
    }
}

UserStore::Change PostgresUserStore::Replace(std::string_view user, std::string_view storedDigest)
{
    try {
        return store->Replace(std::string(user), std::string(storedDigest)) == PostgresStore::Write::Replaced
                   ? Change::Done
                   : Change::NoSuchUser;
    } catch (const std::exception& e) {
        throw Failure(e);
    }
}

UserStore::Change PostgresUserStore::RemoveUser(std::string_view user)
{
    try {
        return store->Remove(std::string(user)) ? Change::Done : Change::NoSuchUser;
    } catch (const std::exception& e) {
        throw Failure(e);
    }
}

bool PostgresUserStore::Has(std::string_view user)
{
    try {
        // Asks the database directly and leaves the cache alone, so the answer does not depend on
        // what an earlier lookup kept.
        return store->FetchDigest(std::string(user)).has_value();
    } catch (const std::exception& e) {
        throw Failure(e);
    }
}

std::vector<std::string> PostgresUserStore::Users()
{
    try {
        return store->Users();
    } catch (const std::exception& e) {
        throw Failure(e);
    }
}

std::shared_ptr<zx8::host::UsedNonceSet> PostgresUserStore::SharedUsedNonces()
{
    // Concurrent first callers wait here until one of them has made the set, so one set and one
    // removal thread serve this store object. The set shares ownership of the pool and can
    // therefore outlive the store object.
    std::call_once(removing, [this] {
        used =
            std::make_shared<PostgresUsedNonces>(store->Pool(), PostgresUsedNonces::kDefaultSkew, gatheredStatements);
        // A nonce that expires at 1000 becomes removable once this server's clock has passed 1030,
        // the skew being 30 seconds, and goes in a round at about 1060 at the latest if the rounds
        // succeed.
        used->StartRemoving(kRemovalInterval);
    });
    return used;
}

}  // namespace zx8tool
