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
    Entry me;
    me.key = key;
    me.expiresAt = expiresAt;
    std::unique_lock lock(mutex);
    queue.push_back(&me);
    for (;;) {
        if (me.mark) return *me.mark;
        if (!me.taken && underWay < statementsAtOnce) {
            // This thread sends: the oldest waiting records, its own among them unless
            // more than a statement's worth came before it (it then sends again after).
            std::vector<Entry*> batch;
            try {
                batch.reserve(std::min(queue.size(), kMostPerStatement));
            } catch (...) {
                // Nothing taken yet: this record leaves the queue unanswered, as a fault.
                queue.erase(std::find(queue.begin(), queue.end(), &me));
                return UsedMark::Fault;
            }
            while (!queue.empty() && batch.size() < kMostPerStatement) {
                queue.front()->taken = true;
                batch.push_back(queue.front());
                queue.pop_front();
            }
            ++underWay;
            lock.unlock();
            const std::vector<UsedMark> marks = Send(batch);
            lock.lock();
            --underWay;
            ++statements;
            records += batch.size();
            // Each waiting caller returns only once its mark is set and this lock is
            // free: no Entry is touched after the lock is given up.
            for (size_t i = 0; i < batch.size(); ++i) {
                batch[i]->mark = marks[i];
                batch[i]->answered.notify_one();
            }
            // The slot is free again: the oldest record still waiting sends next, with those behind it.
            if (!queue.empty()) queue.front()->answered.notify_one();
            continue;
        }
        me.answered.wait(lock);
    }
}

std::vector<UsedMark> PgNonceBatches::Send(const std::vector<Entry*>& batch)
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
        std::vector<UsedMark> marks(batch.size(), UsedMark::AlreadyUsed);
        for (size_t i = 0; i < batch.size(); ++i) {
            if (first[i] && inserted.count(std::string(batch[i]->key)) != 0) marks[i] = UsedMark::Fresh;
        }
        return marks;
    } catch (...) {
        // A fault of the database (logged by the pool, once an outage) or of this process: nothing is known.
        return std::vector<UsedMark>(batch.size(), UsedMark::Fault);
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
