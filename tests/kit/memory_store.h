#pragma once
// A credential store in memory for the kit's tests, whose lookups answer as the
// test says: at once, from another thread, when the test releases them, with a
// fault, never (the completion is dropped), by throwing, at once with the
// answered completion kept until the test drops it, or twice over.

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/credential_store.h"

namespace kittest {

class MemoryStore final : public zx8::host::CredentialStore {
public:
    enum class Mode { Now, Thread, Held, Fault, Drop, Throw, Keep, Twice };

    explicit MemoryStore(Mode mode = Mode::Now) : mode(mode) {}
    ~MemoryStore() override;

    void LookUp(std::string_view user, zx8::host::LookupCompletion done) override;
    zx8::host::Status Put(std::string_view user, std::string_view storedDigest) override;
    zx8::host::Status Remove(std::string_view user) override;

    // Waits for the lookups answered from threads of their own.
    void JoinThreads();
    // Answers the held lookups, from the calling thread.
    void ReleaseHeld();
    size_t HeldCount();
    // Destroys the completions kept after their answer.
    void DropKept();
    std::map<std::string, std::string> Digests();
    void SetMode(Mode m) { mode = m; }
    bool refusePut = false;

private:
    void Answer(const std::string& user, zx8::host::LookupCompletion& done);

    Mode mode;
    std::mutex mutex;
    std::map<std::string, std::string> digests;
    std::vector<std::pair<std::string, zx8::host::LookupCompletion>> held;
    std::vector<std::thread> threads;
    std::vector<zx8::host::LookupCompletion> kept;
};

}  // namespace kittest
