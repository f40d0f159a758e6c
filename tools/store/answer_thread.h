#pragma once
// Work the store answers "later": run in order on a thread of its own, after the
// call that asked for it has returned (or while it is still returning), as a
// store on another machine would answer.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zx8tool {

enum class ReplyTiming { Inline, Deferred };

class AnswerThread {
public:
    AnswerThread() : state(std::make_shared<State>()), worker([work = state] { Work(*work); }) {}
    // Runs what was posted, then ends the thread. The last reference to the store
    // may go inside a completion, on the thread itself: it then cannot wait for
    // itself, and ends on its own once the work in hand is done (the queue it
    // reads lives as long as it does).
    ~AnswerThread()
    {
        {
            std::lock_guard lock(state->mutex);
            state->stopping = true;
        }
        state->wake.notify_one();
        if (worker.get_id() == std::this_thread::get_id())
            worker.detach();
        else
            worker.join();
    }
    AnswerThread(const AnswerThread&) = delete;
    AnswerThread& operator=(const AnswerThread&) = delete;

    void Post(std::function<void()> work)
    {
        {
            std::lock_guard lock(state->mutex);
            state->pending.push_back(std::move(work));
        }
        state->wake.notify_one();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> pending;
        bool stopping = false;
    };

    static void Work(State& state)
    {
        std::unique_lock lock(state.mutex);
        for (;;) {
            state.wake.wait(lock, [&state] { return state.stopping || !state.pending.empty(); });
            if (state.pending.empty()) return;
            std::function<void()> next = std::move(state.pending.front());
            state.pending.pop_front();
            lock.unlock();
            next();
            // What it holds goes now, without the lock: the last reference to the
            // store may be among it, and the store's end takes the lock.
            next = nullptr;
            lock.lock();
        }
    }

    std::shared_ptr<State> state;
    std::thread worker;  // last: it starts once everything else is ready
};

}  // namespace zx8tool
