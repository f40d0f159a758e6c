/*
 * Keeps digests in memory for lookups and drops them as the database reports changes. A listener
 * thread with its own connection turns notification payloads into dropped entries, and empties the
 * map when that connection fails. Callers take the generation before querying the database and
 * hand it back with the answer. One mutex guards the map, generation and flags, and is not held
 * while waiting on the database.
 */
#include "tools/store/postgres/postgres_digest_cache.h"

#include <poll.h>

#include <algorithm>

namespace zx8tool {

namespace {

using Clock = std::chrono::steady_clock;

std::string FromHex(const std::string& hex)
{
    // Setting bit 0x20 folds upper case to lower, so "4A" and "4a" both give 4 * 16 + 10 = 74.
    auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
    return bytes;
}

}  // namespace

PgDigestCache::PgDigestCache(std::string uri, std::chrono::milliseconds heartbeat)
    : uri(std::move(uri)), heartbeat(heartbeat), listener([this] { Listen(); })
{
}

PgDigestCache::~PgDigestCache()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    listener.join();
}

std::optional<std::string> PgDigestCache::Find(const std::string& user)
{
    std::lock_guard lock(mutex);
    if (!live) return std::nullopt;
    const auto found = kept.find(user);
    if (found == kept.end()) return std::nullopt;
    return found->second;
}

uint64_t PgDigestCache::Generation()
{
    std::lock_guard lock(mutex);
    return generation;
}

void PgDigestCache::Keep(const std::string& user, const std::string& digest, uint64_t asked)
{
    std::lock_guard lock(mutex);
    // A full map evicts nothing: further digests are not kept until entries are forgotten or the
    // map is reset.
    if (live && asked == generation && kept.size() < kMostKept) kept[user] = digest;
}

bool PgDigestCache::Live()
{
    std::lock_guard lock(mutex);
    return live;
}

void PgDigestCache::Reset(bool nowLive)
{
    std::lock_guard lock(mutex);
    kept.clear();
    ++generation;
    live = nowLive;
}

void PgDigestCache::Forget(const std::string& hexName)
{
    std::lock_guard lock(mutex);
    // Raised even when the name is not kept, since a lookup for it may still be in flight with the
    // old digest.
    ++generation;
    if (hexName == "*")
        kept.clear();
    else
        kept.erase(FromHex(hexName));
}

bool PgDigestCache::Stopping(std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex);
    return wake.wait_for(lock, wait, [this] { return stopping; });
}

void PgDigestCache::Listen()
{
    while (!Stopping(std::chrono::milliseconds(0))) {
        try {
            // Its own answer limit is the heartbeat: a heartbeat answered late ends the keeping.
            std::unique_ptr<PgConnection> connection = PgConnection::Connect(uri, heartbeat, "zx8-host listener");
            connection->Execute("LISTEN zx8_users");
            // Only after LISTEN has succeeded, as changes committed earlier are not notified.
            Reset(true);
            Clock::time_point nextBeat = Clock::now() + heartbeat;
            for (;;) {
                // Clamped below: a negative timeout would make poll wait without limit. The 100 ms
                // cap bounds how long a stop goes unnoticed here.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextBeat - Clock::now());
                pollfd ready{connection->Socket(), POLLIN, 0};
                ::poll(&ready, 1, static_cast<int>(std::clamp<int64_t>(left.count(), 0, 100)));
                if (Stopping(std::chrono::milliseconds(0))) break;
                for (const std::string& name : connection->Notifications()) Forget(name);
                if (Clock::now() >= nextBeat) {
                    connection->Execute("SELECT 1");
                    // Awaiting the answer may have read notifications off the socket already, and
                    // poll would not wake for those.
                    for (const std::string& name : connection->Notifications()) Forget(name);
                    nextBeat = Clock::now() + heartbeat;
                }
            }
        } catch (const PgFault&) {
            // Lost, or not answering: nothing kept is trusted any longer.
        } catch (const std::exception&) {
        }
        Reset(false);
        if (Stopping(std::chrono::milliseconds(500))) break;
    }
    Reset(false);
}

}  // namespace zx8tool
