/*
 * Builds message text from Name and the zero-padded code, as in S_OK (0x00000000).
 */
#include "host/status.h"

#include <cstdio>

namespace zx8::host {

std::string Status::Text() const
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(value));
    return std::string(Name()) + " (" + code + ")";
}

}  // namespace zx8::host
