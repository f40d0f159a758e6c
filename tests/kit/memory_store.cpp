/*
 * Keeps digests in a map and lets the mode decide when, how often and whether a lookup's
 * completion is answered. LookUp answers at once, hands the completion to a thread, stores it for
 * a later call, or ends without consulting the map. One mutex guards the map and the vectors; it
 * is not recursive, so code that holds it must not call Answer.
 */
#include "memory_store.h"

#include <stdexcept>

namespace kittest {

using zx8::host::LookupCompletion;
using zx8::host::Status;

MemoryStore::~MemoryStore() { JoinThreads(); }

void MemoryStore::JoinThreads()
{
    // The threads take the same mutex in Answer, so joining them under the lock would deadlock.
    std::vector<std::thread> running;
    {
        std::lock_guard lock(mutex);
        running.swap(threads);
    }
    for (std::thread& t : running) t.join();
}

void MemoryStore::Answer(const std::string& user, LookupCompletion& done)
{
    std::string digest;
    {
        std::lock_guard lock(mutex);
        auto found = digests.find(user);
        if (found == digests.end()) return done.NotFound();
        // Copied so that Found can run with the lock released.
        digest = found->second;
    }
    done.Found(digest);
}

void MemoryStore::LookUp(std::string_view user, LookupCompletion done)
{
    switch (mode) {
        case Mode::Now:
            return Answer(std::string(user), done);
        case Mode::Thread: {
            std::lock_guard lock(mutex);
            // The view may not outlive this call, so the thread owns a copy of the name.
            threads.emplace_back(
                [this, name = std::string(user), done = std::move(done)]() mutable { Answer(name, done); });
            return;
        }
        case Mode::Held: {
            std::lock_guard lock(mutex);
            held.emplace_back(std::string(user), std::move(done));
            return;
        }
        case Mode::Fault:
            return done.Fault("the disk is gone");
        case Mode::Drop:
            return;
        case Mode::Throw:
            throw std::runtime_error("the store threw");
        case Mode::Twice:
            Answer(std::string(user), done);
            done.NotFound();
            return done.Fault("a second thought");
        case Mode::Keep: {
            Answer(std::string(user), done);
            std::lock_guard lock(mutex);
            kept.push_back(std::move(done));
            return;
        }
    }
}

void MemoryStore::DropKept()
{
    // The completions are destroyed at the end of the function, after the lock is released.
    std::vector<LookupCompletion> now;
    {
        std::lock_guard lock(mutex);
        now.swap(kept);
    }
}

void MemoryStore::ReleaseHeld()
{
    std::vector<std::pair<std::string, LookupCompletion>> now;
    {
        std::lock_guard lock(mutex);
        now.swap(held);
    }
    // The digest is looked up now, not when the lookup was held, so a Put in between counts.
    for (auto& [user, done] : now) Answer(user, done);
}

size_t MemoryStore::HeldCount()
{
    std::lock_guard lock(mutex);
    return held.size();
}

Status MemoryStore::Put(std::string_view user, std::string_view storedDigest)
{
    if (refusePut) return zx8::E_FAIL;
    std::lock_guard lock(mutex);
    digests[std::string(user)] = std::string(storedDigest);
    return zx8::S_OK;
}

Status MemoryStore::Remove(std::string_view user)
{
    std::lock_guard lock(mutex);
    // erase returns 0 for an unknown user, which becomes E_FAIL.
    return digests.erase(std::string(user)) == 1 ? Status(zx8::S_OK) : Status(zx8::E_FAIL);
}

std::map<std::string, std::string> MemoryStore::Digests()
{
    std::lock_guard lock(mutex);
    return digests;
}

}  // namespace kittest
