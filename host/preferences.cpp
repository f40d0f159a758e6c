/*
 * Keeps preferences in a map guarded by one mutex, and makes the client's GUID when none is stored
 * yet, keeping it scrambled and handing it back in clear.
 */
#include "host/preferences.h"

#include "host/random.h"
#include "interfaces/names.h"

namespace zx8::host {

std::optional<std::string> MemoryPreferences::Read(std::string_view name)
{
    std::lock_guard lock(mutex);
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> MemoryPreferences::KeepFirst(std::string_view name, std::string_view value)
{
    std::lock_guard lock(mutex);
    auto found = values.find(name);
    if (found == values.end()) found = values.emplace(std::string(name), std::string(value)).first;
    return found->second;
}

std::string KeptClientGuid(Preferences& preferences)
{
    try {
        std::optional<std::string> kept = preferences.Read(names::kGuidPreference);
        if (!kept || kept->empty()) {
            const std::string guid = NewGuidText();
            if (guid.empty()) return {};
            // KeepFirst answers the value that stands, so when two callers both find nothing and
            // make different GUIDs, both return the one kept first.
            kept = preferences.KeepFirst(names::kGuidPreference, ScrambledGuid(guid));
        }
        return kept ? UnscrambledGuid(*kept) : std::string();
    } catch (...) {
        return {};
    }
}

}  // namespace zx8::host
