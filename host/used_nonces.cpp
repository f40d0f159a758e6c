#include "host/used_nonces.h"

#include "host/detail/record_state.h"

namespace zx8::host {

namespace {

constexpr std::string_view kDropped = "the used-nonce set dropped a record unanswered";

class FunctionRecord final : public detail::RecordState {
public:
    explicit FunctionRecord(std::function<void(UsedMark, std::string_view)> answer) : answer(std::move(answer)) {}

private:
    void PassOn(UsedMark mark, std::string_view why) noexcept override
    {
        try {
            if (answer) answer(mark, why);
        } catch (...) {
        }
        answer = nullptr;
    }
    std::function<void(UsedMark, std::string_view)> answer;
};

}  // namespace

const char* UsedMarkName(UsedMark mark) noexcept
{
    switch (mark) {
        case UsedMark::Fresh:
            return "fresh";
        case UsedMark::AlreadyUsed:
            return "used already";
        case UsedMark::Fault:
            return "fault";
    }
    return "fault";
}

RecordCompletion::RecordCompletion() noexcept = default;
RecordCompletion::RecordCompletion(std::shared_ptr<detail::RecordState> state) noexcept : state(std::move(state)) {}
RecordCompletion::RecordCompletion(RecordCompletion&&) noexcept = default;
RecordCompletion& RecordCompletion::operator=(RecordCompletion&& other) noexcept
{
    if (this != &other) {
        if (state && !state->Answered()) state->Dropped(kDropped);
        state = std::move(other.state);
    }
    return *this;
}
RecordCompletion::~RecordCompletion()
{
    if (state && !state->Answered()) state->Dropped(kDropped);
}

RecordCompletion RecordCompletion::Calling(std::function<void(UsedMark, std::string_view why)> answer)
{
    return RecordCompletion(std::make_shared<FunctionRecord>(std::move(answer)));
}

void RecordCompletion::Give(UsedMark mark, std::string_view why) noexcept
{
    if (state) state->Answer(mark, why);
}
void RecordCompletion::Fresh() noexcept { Give(UsedMark::Fresh); }
void RecordCompletion::AlreadyUsed() noexcept { Give(UsedMark::AlreadyUsed); }
void RecordCompletion::Fault(std::string_view why) noexcept { Give(UsedMark::Fault, why); }
bool RecordCompletion::Answered() const noexcept { return !state || state->Answered(); }

MemoryUsedNonces::MemoryUsedNonces(size_t capacity, WallClock clock) : capacity(capacity), clock(std::move(clock)) {}

void MemoryUsedNonces::Sweep(Shard& shard, int64_t now)
{
    while (!shard.order.empty() && shard.order.top().first <= now) {
        auto found = shard.expiry.find(shard.order.top().second);
        if (found != shard.expiry.end() && found->second <= now) {
            shard.expiry.erase(found);
            held.fetch_sub(1, std::memory_order_relaxed);
        }
        shard.order.pop();
    }
}

UsedMark MemoryUsedNonces::Mark(std::string_view key, int64_t expiresAt) noexcept
{
    try {
        Shard& shard = shards[std::hash<std::string_view>{}(key) % shards.size()];
        const int64_t now = clock();
        // When the room seems taken, what has expired in the other shards is forgotten
        // first (one shard locked at a time), then the record is tried once more.
        for (int attempt = 0; attempt < 2; ++attempt) {
            {
                std::lock_guard lock(shard.mutex);
                Sweep(shard, now);
                std::string text(key);
                if (shard.expiry.count(text) != 0) return UsedMark::AlreadyUsed;
                // The room is taken before the entry is made: threads on other shards
                // never overfill it between them.
                if (held.fetch_add(1, std::memory_order_relaxed) < capacity) {
                    try {
                        auto at = shard.expiry.emplace(std::move(text), expiresAt).first;
                        try {
                            shard.order.emplace(expiresAt, at->first);
                        } catch (...) {
                            shard.expiry.erase(at);
                            throw;
                        }
                    } catch (...) {
                        held.fetch_sub(1, std::memory_order_relaxed);
                        throw;
                    }
                    return UsedMark::Fresh;
                }
                held.fetch_sub(1, std::memory_order_relaxed);
            }
            if (attempt == 0) {
                for (Shard& other : shards) {
                    std::lock_guard lock(other.mutex);
                    Sweep(other, now);
                }
            }
        }
        return UsedMark::Fault;  // full of nonces still within their lifetime
    } catch (...) {
        return UsedMark::Fault;  // out of memory, or no clock: the answer is not accepted
    }
}

void MemoryUsedNonces::Record(std::string_view key, int64_t expiresAt, RecordCompletion done)
{
    const UsedMark mark = Mark(key, expiresAt);
    if (mark == UsedMark::Fault) {
        done.Fault("the used-nonce set in memory is full (" + std::to_string(capacity) +
                   " answered nonces within their lifetime) or out of memory");
    } else {
        done.Give(mark);
    }
}

size_t MemoryUsedNonces::Remembered()
{
    const int64_t now = clock();
    size_t count = 0;
    for (Shard& shard : shards) {
        std::lock_guard lock(shard.mutex);
        Sweep(shard, now);
        count += shard.expiry.size();
    }
    return count;
}

std::shared_ptr<UsedNonceSet> ProcessUsedNonces()
{
    static const std::shared_ptr<UsedNonceSet> shared = std::make_shared<MemoryUsedNonces>();
    return shared;
}

}  // namespace zx8::host
