#pragma once
// Status: what a kit call ended with, as the result code of the binary interface
// and its name. The facades answer with it instead of throwing.

#include <string>

#include "interfaces/result.h"

namespace zx8::host {

class Status {
public:
    constexpr Status() noexcept = default;
    constexpr Status(Result code) noexcept : value(code) {}

    constexpr Result Code() const noexcept { return value; }
    constexpr bool Ok() const noexcept { return Succeeded(value); }
    constexpr explicit operator bool() const noexcept { return Ok(); }
    // "S_OK", "E_FAIL", ...; "unknown result" for a code of another system.
    constexpr const char* Name() const noexcept
    {
        const char* name = ResultCodeName(value);
        return name != nullptr ? name : "unknown result";
    }
    // The name and the code in hexadecimal, e.g. "E_FAIL (0x80004005)", for messages.
    std::string Text() const;

    friend constexpr bool operator==(Status a, Status b) noexcept { return a.value == b.value; }

private:
    Result value = S_OK;
};

// The status a cancelled credential prompt gives the plug-in.
inline constexpr Result kPromptCancelled = static_cast<Result>(0x800704C7u);

}  // namespace zx8::host
