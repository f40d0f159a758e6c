/*
 * Hands out random nonces and accepts each issue back at most once before it expires. The map
 * issued answers lookups by text, while the queue order keeps the issue times for expiry and
 * eviction; one mutex guards both.
 */
#include "tools/nonce_ledger.h"

#include <stdexcept>

#include "host/random.h"

namespace zx8tool {

NonceLedger::NonceLedger(Clock::duration lifetime, size_t capacity) : lifetime(lifetime), capacity(capacity) {}

std::string NonceLedger::TextOf(zx8::NoncePair pair) { return zx8::host::NonceText(pair); }

bool NonceLedger::Next(zx8::NoncePair& pair) noexcept
{
    try {
        pair = Issue();
        return true;
    } catch (...) {
        return false;
    }
}

zx8::NoncePair NonceLedger::Issue()
{
    zx8::NoncePair pair{};
    if (!zx8::host::RandomBytes(&pair, sizeof pair)) throw std::runtime_error("the system gives no random bytes");
    const std::string text = TextOf(pair);
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(mutex);
    ForgetExpired(now);
    // A full ledger drops its oldest nonces: their clients get a new challenge.
    while (order.size() >= capacity) {
        // Consume leaves its queue entry behind, so this lookup may find nothing, and consumed
        // nonces count toward capacity until they expire or are dropped.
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

// The caller must hold the mutex. An age equal to the lifetime already counts as expired: with
// five minutes, a nonce is gone at exactly 5:00.
void NonceLedger::ForgetExpired(Clock::time_point now)
{
    while (!order.empty() && now - order.front().first >= lifetime) {
        auto found = issued.find(order.front().second);
        // The same text issued again later keeps its newer time.
        if (found != issued.end() && found->second == order.front().first) issued.erase(found);
        order.pop_front();
    }
}

}  // namespace zx8tool
