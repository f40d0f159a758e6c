/*
 * Builds the printable form one byte at a time, holding the limit against the characters written
 * so far, not the bytes read.
 */
#include "tools/common/log_safe.h"

#include <cstdio>

namespace zx8tool {

std::string LogSafe(std::string_view text, size_t limit, Quotes quotes)
{
    std::string safe;
    // Unsigned, so byte 0xE9 formats as E9 and is not sign-extended first.
    for (unsigned char c : text) {
        if (safe.size() >= limit) {
            safe += "...";
            break;
        }
        if (c >= 0x20 && c < 0x7F && c != '\\' && (c != '"' || quotes == Quotes::Keep)) {
            safe += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            safe += escaped;
        }
    }
    return safe;
}

}  // namespace zx8tool
