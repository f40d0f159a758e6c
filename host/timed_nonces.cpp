#include "host/timed_nonces.h"

#include <ctime>
#include <limits>

namespace zx8::host {

namespace {

// Decimal as the plug-in writes an int32: an optional minus, no leading zeros.
bool IsInt32Text(std::string_view text) noexcept
{
    const bool negative = !text.empty() && text[0] == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    if (digits.empty() || digits.size() > 10) return false;
    if (digits.size() > 1 && digits[0] == '0') return false;
    if (negative && digits == "0") return false;
    int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return negative ? -value >= std::numeric_limits<int32_t>::min() : value <= std::numeric_limits<int32_t>::max();
}

}  // namespace

int64_t SystemSeconds()
{
    // Read for every challenge: time() is the system's last tick where it has one
    // (a fifth of a full clock read), and a nonce's time is only ever seconds.
    return static_cast<int64_t>(std::time(nullptr));
}

TimedNonces::TimedNonces(std::chrono::seconds lifetime, WallClock clock) : lifetime(lifetime), clock(std::move(clock))
{
}

bool TimedNonces::Next(NoncePair& pair) noexcept
{
    int64_t count = 0;
    try {
        count = clock() - kEpoch + kBase;
    } catch (...) {
        return false;
    }
    if (count < kBase || count > std::numeric_limits<int32_t>::max()) return false;
    int32_t number = 0;
    if (!sequence.Next(count, number)) return false;
    pair = NoncePair{static_cast<int32_t>(count), number};
    return true;
}

std::optional<int64_t> TimedNonces::IssuedAt(std::string_view text) noexcept
{
    if (text.size() < 11) return std::nullopt;
    const std::string_view time = text.substr(0, 10);
    if (time[0] < '1' || !IsInt32Text(time) || !IsInt32Text(text.substr(10))) return std::nullopt;
    int64_t count = 0;
    for (char c : time) count = count * 10 + (c - '0');
    return count - kBase + kEpoch;
}

NonceCheck TimedNonces::Examine(std::string_view text) const noexcept
{
    NonceCheck checked;
    checked.age = NonceAge::NotOurs;
    const std::optional<int64_t> issued = IssuedAt(text);
    if (!issued) return checked;
    int64_t now = 0;
    try {
        now = clock();
    } catch (...) {
        checked.age = NonceAge::Unknown;  // no time to judge it by: a fault, not a verdict
        return checked;
    }
    // The issue time is the second the nonce was made in: it lives to the end of
    // that second plus the whole lifetime, never less than the lifetime.
    checked.expiresAt = *issued + lifetime.count() + 1;
    if (*issued > now + kAllowedSkew)
        checked.age = NonceAge::Future;
    else if (now >= checked.expiresAt)
        checked.age = NonceAge::Expired;
    else
        checked.age = NonceAge::Fresh;
    return checked;
}

}  // namespace zx8::host
