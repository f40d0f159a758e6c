#include "host/preferences.h"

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

}  // namespace zx8::host
