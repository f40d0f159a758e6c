#pragma once
// Work the store answers "later": run in order on a thread of its own, after the
// call that asked for it has returned (or while it is still returning), as a
// store on another machine would answer.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zx8tool {

enum class ReplyTiming { Inline, Deferred };

class AnswerThread {
public:
    AnswerThread() : worker([this] { Work(); }) {}
    // Runs what was posted, then ends the thread.
    ~AnswerThread()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        worker.join();
    }
    AnswerThread(const AnswerThread&) = delete;
    AnswerThread& operator=(const AnswerThread&) = delete;

    void Post(std::function<void()> work)
    {
        {
            std::lock_guard lock(mutex);
            pending.push_back(std::move(work));
        }
        wake.notify_one();
    }

private:
    void Work()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !pending.empty(); });
            if (pending.empty()) return;
            std::function<void()> next = std::move(pending.front());
            pending.pop_front();
            lock.unlock();
            next();
            lock.lock();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> pending;
    bool stopping = false;
    std::thread worker;  // last: it starts once everything else is ready
};

}  // namespace zx8tool
