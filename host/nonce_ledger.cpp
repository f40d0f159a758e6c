/*
 * Remembers issued nonces until they are consumed, expire or are pushed out by newer ones. The map
 * finds a nonce by its text, while the queue keeps the order of issue, so expiry and eviction work
 * from its front. Consuming removes only the map entry; its queue entry stays until it reaches the
 * front, so capacity limits queue entries rather than usable nonces.
 */
#include "host/nonce_ledger.h"

#include <stdexcept>

#include "host/random_source.h"

namespace zx8host {

NonceLedger::NonceLedger(Clock::duration lifetime, size_t capacity) : lifetime(lifetime), capacity(capacity) {}

std::string NonceLedger::TextOf(zx8::NoncePair pair)
{
    return std::to_string(pair.first) + std::to_string(pair.second);
}

zx8::NoncePair NonceLedger::Issue()
{
    zx8::NoncePair pair{};
    std::string why;
    if (!RandomBytes(&pair, sizeof pair, &why)) throw std::runtime_error(why);
    const std::string text = TextOf(pair);
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(mutex);
    ForgetExpired(now);
    // A full ledger drops its oldest nonces: their clients get a new challenge.
    while (order.size() >= capacity) {
        // The times differ when the same text was issued again later, and a consumed nonce has no
        // map entry; in both cases only the queue entry goes.
        auto oldest = issued.find(order.front().second);
        if (oldest != issued.end() && oldest->second == order.front().first) issued.erase(oldest);
        order.pop_front();
    }
    issued[text] = now;
    order.emplace_back(now, text);
    return pair;
}

bool NonceLedger::Consume(const std::string& nonce)
{
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(mutex);
    ForgetExpired(now);
    auto found = issued.find(nonce);
    // Unknown, expired and already consumed nonces all end here, indistinguishable to the caller.
    if (found == issued.end()) return false;
    issued.erase(found);
    return true;
}

size_t NonceLedger::Outstanding()
{
    std::lock_guard lock(mutex);
    ForgetExpired(Clock::now());
    return issued.size();
}

void NonceLedger::ForgetExpired(Clock::time_point now)
{
    while (!order.empty() && now - order.front().first >= lifetime) {
        auto found = issued.find(order.front().second);
        // The same text issued again later keeps its newer time.
        if (found != issued.end() && found->second == order.front().first) issued.erase(found);
        order.pop_front();
    }
}

}  // namespace zx8host
