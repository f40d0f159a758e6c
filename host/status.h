#pragma once
// Status: what a kit call ended with, as the result code of the binary interface
// and its name. The facades answer with it instead of throwing.

#include <string>

#include "interfaces/result.h"

namespace zx8::host {

// The kit's own statuses, beside those of the binary interface; Status names each.
// A cancelled credential prompt or exchange (the system's "cancelled" code).
inline constexpr Result kCancelled = static_cast<Result>(0x800704C7u);
// The status a cancelled credential prompt gives the plug-in.
inline constexpr Result kPromptCancelled = kCancelled;
// No answer within the deadline (the system's "timeout" code).
inline constexpr Result kTimedOut = static_cast<Result>(0x800705B4u);
// The credential store or the used-nonce set could not answer: a fault, never a verdict.
inline constexpr Result kStoreFault = static_cast<Result>(0x80040301u);
// The answer verified, but its nonce was not issued here, was used already or has expired.
inline constexpr Result kStaleNonce = static_cast<Result>(0x80040302u);
// The challenge cannot be answered: no realm, or a value the answer could not carry.
inline constexpr Result kUnanswerable = static_cast<Result>(0x80040303u);

// The kit's name of one of its own statuses; nullptr for any other code.
constexpr const char* KitStatusName(Result code) noexcept
{
    switch (static_cast<unsigned>(code)) {
        case 0x800704C7u:
            return "E_CANCELLED";
        case 0x800705B4u:
            return "E_TIMEOUT";
        case 0x80040301u:
            return "ZX8_E_STORE_FAULT";
        case 0x80040302u:
            return "ZX8_E_STALE_NONCE";
        case 0x80040303u:
            return "ZX8_E_UNANSWERABLE";
        default:
            return nullptr;
    }
}

class Status {
public:
    constexpr Status() noexcept = default;
    constexpr Status(Result code) noexcept : value(code) {}

    constexpr Result Code() const noexcept { return value; }
    constexpr bool Ok() const noexcept { return Succeeded(value); }
    constexpr explicit operator bool() const noexcept { return Ok(); }
    // "S_OK", "E_FAIL", "E_TIMEOUT", ...; "unknown result" for a code of another system.
    constexpr const char* Name() const noexcept
    {
        const char* name = ResultCodeName(value);
        if (name == nullptr) name = KitStatusName(value);
        return name != nullptr ? name : "unknown result";
    }
    // The name and the code in hexadecimal, e.g. "E_FAIL (0x80004005)", for messages.
    std::string Text() const;

    friend constexpr bool operator==(Status a, Status b) noexcept { return a.value == b.value; }
    friend constexpr bool operator!=(Status a, Status b) noexcept { return a.value != b.value; }

private:
    Result value = S_OK;
};

}  // namespace zx8::host
