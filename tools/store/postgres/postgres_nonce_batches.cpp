#include "tools/store/postgres/postgres_nonce_batches.h"

#include <algorithm>
#include <unordered_map>

namespace zx8tool {

using zx8::host::UsedMark;

PgNonceBatches::PgNonceBatches(std::shared_ptr<PgPool> pool, size_t statementsAtOnce)
    : pool(std::move(pool)), statementsAtOnce(std::max<size_t>(1, statementsAtOnce))
{
}

UsedMark PgNonceBatches::Mark(std::string_view key, int64_t expiresAt)
{
    const EntryPtr me = std::make_shared<Entry>();
    me->key = key;
    me->expiresAt = expiresAt;
    std::unique_lock lock(mutex);
    queue.push_back(me);
    for (;;) {
        const int state = me->state.load(std::memory_order_acquire);
        if (state == kDone) return me->mark;
        if (state != kTaken && underWay < statementsAtOnce) {
            SendWaiting(lock);
            continue;
        }
        // No slot free: wait, without the lock, to be answered or asked to send.
        if (state == kSend) me->state.store(kQueued, std::memory_order_relaxed);
        lock.unlock();
        for (;;) {
            const int now = me->state.load(std::memory_order_acquire);
            if (now == kDone) return me->mark;
            if (now == kSend) break;
            me->state.wait(now, std::memory_order_acquire);
        }
        lock.lock();
    }
}

void PgNonceBatches::SendWaiting(std::unique_lock<std::mutex>& lock)
{
    std::vector<EntryPtr> batch;
    std::vector<UsedMark> marks;
    try {
        batch.reserve(std::min(queue.size(), kMostPerStatement));
        marks.assign(batch.capacity(), UsedMark::Fault);
    } catch (...) {
        // Nothing taken: the oldest record is answered as a fault rather than left waiting.
        const EntryPtr oldest = queue.front();
        queue.pop_front();
        oldest->state.store(kDone, std::memory_order_release);
        oldest->state.notify_one();
        return;
    }
    // The oldest waiting records, this caller's own among them unless more than a
    // statement's worth came before it (it then sends, or is sent, after).
    while (!queue.empty() && batch.size() < kMostPerStatement) {
        queue.front()->state.store(kTaken, std::memory_order_relaxed);
        batch.push_back(std::move(queue.front()));
        queue.pop_front();
    }
    ++underWay;
    lock.unlock();
    Send(batch, marks);
    lock.lock();
    --underWay;
    ++statements;
    records += batch.size();
    // The slot is free again: the oldest record still waiting sends next, with those behind it.
    const EntryPtr next = queue.empty() ? nullptr : queue.front();
    if (next) next->state.store(kSend, std::memory_order_relaxed);
    lock.unlock();
    for (size_t i = 0; i < batch.size(); ++i) {
        batch[i]->mark = marks[i];
        batch[i]->state.store(kDone, std::memory_order_release);
        batch[i]->state.notify_one();
    }
    if (next) next->state.notify_one();
    lock.lock();
}

void PgNonceBatches::Send(const std::vector<EntryPtr>& batch, std::vector<UsedMark>& marks) noexcept
{
    try {
        // Each key once, in byte order: two statements that insert the same keys
        // (a replay sent to two servers at once) then take their locks in the same
        // order and cannot deadlock; a key asked twice is Fresh at most for the first.
        std::vector<size_t> order(batch.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return batch[a]->key < batch[b]->key; });
        std::vector<std::string_view> keys;
        std::vector<int64_t> expiries;
        std::vector<bool> first(batch.size(), false);
        for (size_t i : order) {
            if (!keys.empty() && keys.back() == batch[i]->key) continue;
            keys.push_back(batch[i]->key);
            expiries.push_back(batch[i]->expiresAt);
            first[i] = true;
        }
        std::unordered_map<std::string, bool> inserted;
        // Never repeated: a lost answer may hide rows that were written, and a repeat
        // would then refuse the users' first and only uses of their nonces.
        pool->Use(
            [&](PgConnection& connection) {
                const PgResult result = connection.Run(PgStatement::RecordNonces,
                                                       {PgParam::BytesArray(keys), PgParam::Int64Array(expiries)});
                for (int row = 0; row < result.Rows(); ++row) inserted.emplace(result.Bytes(row, 0), true);
            },
            PgPool::Retry::Never);
        for (size_t i = 0; i < batch.size(); ++i) {
            marks[i] =
                first[i] && inserted.count(std::string(batch[i]->key)) != 0 ? UsedMark::Fresh : UsedMark::AlreadyUsed;
        }
    } catch (...) {
        // A fault of the database (logged by the pool, once an outage) or of this process:
        // nothing is known, and every mark stays Fault.
    }
}

uint64_t PgNonceBatches::Statements() const
{
    std::lock_guard lock(mutex);
    return statements;
}

uint64_t PgNonceBatches::Records() const
{
    std::lock_guard lock(mutex);
    return records;
}

size_t PgNonceBatches::Waiting() const
{
    std::lock_guard lock(mutex);
    return queue.size();
}

}  // namespace zx8tool
