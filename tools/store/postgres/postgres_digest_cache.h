#pragma once
// The digests a server has looked up, kept so that an answer costs one round
// trip to the database (the nonce's record) instead of two. The database tells
// every server of each change: a trigger on zx8_users notifies the channel
// zx8_users with the name, and one connection per server LISTENs to it.
//
// The bound: a change is seen when its notification arrives (a round trip after
// the commit) while the listening connection is known to be alive; it is asked
// a question every heartbeat, and when a heartbeat goes unanswered for as long
// again, or the connection is lost, every kept digest is dropped and lookups go
// to the database until listening again. So a changed password or a removed
// user is refused by every server at most 2 × heartbeat after the commit.
//
// A lookup keeps what it read only when no change was told between its asking
// and its answer, so a notification that overtakes a slow read is not undone.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "tools/store/postgres/postgres_pool.h"

namespace zx8tool {

class PgDigestCache {
public:
    static constexpr std::chrono::milliseconds kHeartbeat{500};
    static constexpr size_t kMostKept = 65536;

    // Starts listening on a connection of its own; nothing is kept until it listens.
    PgDigestCache(std::string uri, std::chrono::milliseconds heartbeat = kHeartbeat);
    ~PgDigestCache();
    PgDigestCache(const PgDigestCache&) = delete;
    PgDigestCache& operator=(const PgDigestCache&) = delete;

    // The digest kept for the user, if any.
    std::optional<std::string> Find(const std::string& user);
    // Taken before asking the database; Keep takes the answer only if nothing changed since.
    uint64_t Generation();
    void Keep(const std::string& user, const std::string& digest, uint64_t generation);
    // Whether digests are kept now (listening, heartbeat answered).
    bool Live();

private:
    void Listen();
    // Drops everything kept; with `live`, keeping starts (again) from now on.
    void Reset(bool live);
    void Forget(const std::string& hexName);
    bool Stopping(std::chrono::milliseconds wait);

    const std::string uri;
    const std::chrono::milliseconds heartbeat;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool live = false;
    uint64_t generation = 0;
    std::unordered_map<std::string, std::string> kept;
    std::thread listener;  // last: it starts once everything else is ready
};

}  // namespace zx8tool
