#pragma once
// Replies that the host gives "later": posted here during a call into the
// plug-in and run on the same thread once that call has returned, never while
// the plug-in is still inside it.

#include <deque>
#include <functional>

namespace zx8host {

enum class ReplyTiming { Inline, Deferred };

class WorkQueue {
public:
    void Post(std::function<void()> work) { pending.push_back(std::move(work)); }

    // Runs posted work, including work posted while running, until none is left
    // or the limit is reached; answers how many ran.
    size_t RunAll(size_t limit = 1000)
    {
        size_t ran = 0;
        while (!pending.empty() && ran < limit) {
            std::function<void()> next = std::move(pending.front());
            pending.pop_front();
            next();
            ++ran;
        }
        return ran;
    }

    bool Empty() const { return pending.empty(); }

private:
    std::deque<std::function<void()>> pending;
};

// Runs the work now, or posts it when a queue is given.
inline void Answer(WorkQueue* queue, std::function<void()> work)
{
    if (queue == nullptr) {
        work();
    } else {
        queue->Post(std::move(work));
    }
}

}  // namespace zx8host
