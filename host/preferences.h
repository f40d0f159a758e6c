#pragma once
// The key/value store behind the host context's preferences. The plug-in reads
// one preference, the client's GUID (names::kGuidPreference, kept scrambled);
// the client facade makes and keeps the GUID through KeepFirst (KeptClientGuid).

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zx8::host {

class Preferences {
public:
    virtual ~Preferences() = default;
    // The value under the name; nothing when there is none. Names are compared as given.
    virtual std::optional<std::string> Read(std::string_view name) = 0;
    // Keeps value under the name unless one is kept already, and answers the value
    // kept from now on; nothing when it cannot be kept. Atomic for the store's users.
    virtual std::optional<std::string> KeepFirst(std::string_view name, std::string_view value) = 0;
};

// Preferences that last as long as the object.
class MemoryPreferences final : public Preferences {
public:
    std::optional<std::string> Read(std::string_view name) override;
    std::optional<std::string> KeepFirst(std::string_view name, std::string_view value) override;

private:
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> values;
};

// The client's GUID kept in the preferences, in clear: made and kept (scrambled)
// when there is none yet. Empty when it cannot be kept (a file that cannot be
// written, no randomness). A host may call it early, to learn at start whether its
// preferences can keep the GUID.
std::string KeptClientGuid(Preferences& preferences);

}  // namespace zx8::host
