/*
 * Holds at most one waiting challenge for each origin: a new offer replaces or drops it, and
 * taking it removes it.
 */
#include "host/next_challenge.h"

#include "host/http_headers.h"

namespace zx8::host {

void NextChallenges::Offered(const std::string& origin, const std::vector<std::string_view>& values)
{
    std::optional<std::string> challenge;
    // No value, or more than one, leaves this empty, and the origin's older challenge is then
    // erased below.
    if (values.size() == 1) challenge = PickZx8Challenge(values);
    const std::lock_guard<std::mutex> lock(mutex);
    if (challenge) {
        kept[origin] = std::move(*challenge);
    } else {
        kept.erase(origin);
    }
}

std::optional<std::string> NextChallenges::Take(const std::string& origin)
{
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = kept.find(origin);
    if (found == kept.end()) return std::nullopt;
    std::string challenge = std::move(found->second);
    kept.erase(found);
    return challenge;
}

}  // namespace zx8::host
