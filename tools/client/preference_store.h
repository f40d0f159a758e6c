#pragma once
// The host's preferences: named texts, kept in a file when one is given
// (one "name=value" line each). The client's GUID lives under "Rotuma" in the
// scrambled form that the plug-in reads back.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/preferences.h"

namespace zx8tool {

class PreferenceStore final : public zx8::host::Preferences {
public:
    // Preferences that live only as long as the process.
    PreferenceStore() = default;
    // Loads the file when it exists; throws with a clear message when it cannot be read.
    explicit PreferenceStore(std::filesystem::path file);

    std::optional<std::string> Read(std::string_view name) override;
    // Under the file lock, read afresh: two programs never keep two GUIDs.
    std::optional<std::string> KeepFirst(std::string_view name, std::string_view value) override;
    // Throws when the file cannot be written.
    void Write(const std::string& name, const std::string& value);

    // The client GUID, made and stored (scrambled) on first use; answers it in clear.
    std::string EnsureClientGuid();

    const std::filesystem::path& File() const { return file; }

private:
    // Both need the file lock and the mutex held by the caller.
    void Load();
    void Save() const;

    std::filesystem::path file;
    mutable std::mutex mutex;
    std::map<std::string, std::string, std::less<>> values;
};

// $XDG_CONFIG_HOME/zx8-host/preferences, or ~/.config/zx8-host/preferences; empty without a home.
std::filesystem::path DefaultPreferenceFile();

}  // namespace zx8tool
