#pragma once
// Idle exchange slots of one facade, for its exchanges to reuse: a slot is handed
// out again only once nothing but the pool holds it (no object of its exchange is
// still held by the plug-in or the host). Safe from many threads at once.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zx8::host::detail {

template <typename Slot>
class SlotPool {
public:
    // Idle slots kept at most; one more is let go of (and freed once unheld).
    static constexpr size_t kMaxIdle = 64;

    // The latest idle slot that nothing else holds; empty when there is none.
    std::shared_ptr<Slot> Take() noexcept
    {
        std::lock_guard lock(mutex);
        for (size_t i = idle.size(); i-- > 0;) {
            if (idle[i].use_count() != 1) continue;
            std::shared_ptr<Slot> slot = std::move(idle[i]);
            idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(i));
            // What the last other holder did before letting go is seen from here on.
            std::atomic_thread_fence(std::memory_order_acquire);
            return slot;
        }
        return {};
    }

    // A slot whose exchange has finished; one still held elsewhere waits here
    // until it is not.
    void Park(std::shared_ptr<Slot> slot) noexcept
    {
        std::shared_ptr<Slot> dropped;
        std::lock_guard lock(mutex);
        if (idle.size() >= kMaxIdle) {
            dropped = std::move(idle.front());
            idle.erase(idle.begin());
        }
        try {
            idle.push_back(std::move(slot));
        } catch (...) {
            dropped = std::move(slot);
        }
    }

    size_t Idle() noexcept
    {
        std::lock_guard lock(mutex);
        return idle.size();
    }

private:
    std::mutex mutex;
    std::vector<std::shared_ptr<Slot>> idle;
};

}  // namespace zx8::host::detail
