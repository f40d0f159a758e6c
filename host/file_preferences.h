#pragma once
// Preferences kept in a file, one "name=value" line each after a comment line,
// as zx8-host keeps its own (the client's GUID under "Rotuma"). Programs that share
// the file take turns under a lock file beside it ("<file>.lock"), each reading it
// afresh before it changes anything, and the file is replaced whole (written
// beside it, then renamed over it, mode 0600), so a crash leaves the old or the new one.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/preferences.h"
#include "host/status.h"

namespace zx8::host {

class FilePreferences final : public Preferences {
public:
    // Nothing is read or made until the first call; the file's folder must exist
    // to keep anything.
    explicit FilePreferences(std::filesystem::path file);

    // Read afresh from the file; nothing when it holds no such name or cannot be read.
    std::optional<std::string> Read(std::string_view name) override;
    // Under the lock, read afresh: two programs never keep two GUIDs. Nothing when
    // the file cannot be written or the name or value cannot be kept in it ('=' in
    // a name, a line break anywhere); Error says why.
    std::optional<std::string> KeepFirst(std::string_view name, std::string_view value) override;
    // Keeps the value under the name, replacing any other.
    Status Write(std::string_view name, std::string_view value);

    const std::filesystem::path& File() const noexcept { return file; }
    // Why the last call that failed failed, naming the file; empty when none did.
    std::string Error() const;

private:
    using Values = std::map<std::string, std::string, std::less<>>;
    // Both with the mutex held; Load false (Error set) when the file exists but cannot be read.
    bool Load(Values& values);
    bool Save(const Values& values);
    template <typename Change>
    bool Update(Change change);

    const std::filesystem::path file;
    mutable std::mutex mutex;
    std::string error;
};

// <config>/<application>/preferences: $XDG_CONFIG_HOME, else ~/.config (on Windows
// %APPDATA%); empty without any of them. zx8-host's is DefaultPreferencesFile("zx8-host").
std::filesystem::path DefaultPreferencesFile(std::string_view application);

}  // namespace zx8::host
