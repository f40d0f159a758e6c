#include "tools/auth/timed_nonce.h"

#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

namespace zx8tool {

namespace {

// A second from another clock a little ahead of this one is not a forgery.
constexpr int64_t kAllowedSkew = 2;

// Bytes of the system's generator, drawn a block at a time into a buffer of the
// calling thread: one system call for every 64 challenges instead of one each.
// The numbers are the system's own; a forked child starts its buffer again, so
// that it never repeats its parent's numbers.
std::atomic<unsigned> forks{0};

class RandomBuffer {
public:
    bool Take(void* out, size_t size)
    {
        const unsigned now = forks.load(std::memory_order_relaxed);
        if (generation != now) {
            generation = now;
            left = 0;
        }
        if (left < size && !Refill()) return false;
        std::memcpy(out, bytes + sizeof bytes - left, size);
        std::memset(bytes + sizeof bytes - left, 0, size);  // a number handed out is not kept
        left -= size;
        return true;
    }

private:
    bool Refill()
    {
        static const bool registered = [] {
            return ::pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1, std::memory_order_relaxed); }) == 0;
        }();
        if (!registered) return false;
        ssize_t got;
        while ((got = ::getrandom(bytes, sizeof bytes, 0)) < 0 && errno == EINTR) {
        }
        if (got != static_cast<ssize_t>(sizeof bytes)) return false;
        left = sizeof bytes;
        return true;
    }

    unsigned char bytes[256];
    size_t left = 0;
    unsigned generation = 0;
};

// Decimal as the plug-in writes an int32: an optional minus, no leading zeros.
bool IsInt32Text(std::string_view text)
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
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TimedNonces::TimedNonces(std::chrono::seconds lifetime, WallClock clock) : lifetime(lifetime), clock(std::move(clock))
{
}

bool TimedNonces::Next(zx8::NoncePair& pair) noexcept
{
    int64_t count = 0;
    try {
        count = clock() - kEpoch + kBase;
    } catch (...) {
        return false;
    }
    if (count < kBase || count > std::numeric_limits<int32_t>::max()) return false;
    thread_local RandomBuffer randomBytes;
    int32_t random = 0;
    if (!randomBytes.Take(&random, sizeof random)) return false;
    pair = zx8::NoncePair{static_cast<int32_t>(count), random};
    return true;
}

std::optional<int64_t> TimedNonces::IssuedAt(std::string_view text)
{
    if (text.size() < 11) return std::nullopt;
    const std::string_view time = text.substr(0, 10);
    if (time[0] < '1' || !IsInt32Text(time) || !IsInt32Text(text.substr(10))) return std::nullopt;
    int64_t count = 0;
    for (char c : time) count = count * 10 + (c - '0');
    return count - kBase + kEpoch;
}

TimedNonces::Checked TimedNonces::Check(std::string_view text) const
{
    Checked checked;
    const std::optional<int64_t> issued = IssuedAt(text);
    if (!issued) return checked;
    const int64_t now = clock();
    checked.expiresAt = *issued + lifetime.count();
    if (*issued > now + kAllowedSkew)
        checked.age = Age::Future;
    else if (now >= checked.expiresAt)
        checked.age = Age::Expired;
    else
        checked.age = Age::Fresh;
    return checked;
}

}  // namespace zx8tool
