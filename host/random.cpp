/*
 * Draws random bytes from the operating system, builds GUID texts from them and converts such a
 * text to and from its scrambled form. Failure travels as false from RandomBytes and as an empty
 * string from NewGuidText.
 */
#include "host/random.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "interfaces/guid_preference.h"

#if defined(_WIN32)
#include <windows.h>
// windows.h first
#include <bcrypt.h>
#else
#include <sys/random.h>

#include <cerrno>
#endif

namespace zx8::host {

bool RandomBytes(void* out, size_t count) noexcept
{
#if defined(_WIN32)
    auto* p = static_cast<unsigned char*>(out);
    while (count > 0) {
        // BCryptGenRandom takes a 32-bit length, so large requests go in pieces: 0x18000000 bytes
        // become 0x10000000 and then 0x08000000.
        const ULONG piece = count > 0x10000000u ? 0x10000000u : static_cast<ULONG>(count);
        if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, p, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
        p += piece;
        count -= piece;
    }
    return true;
#else
    auto* p = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::getrandom(p + done, count - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Kernels without the call still have the device.
            std::FILE* device = std::fopen("/dev/urandom", "rb");
            if (device == nullptr) return false;
            const bool complete = std::fread(p + done, 1, count - done, device) == count - done;
            std::fclose(device);
            return complete;
        }
        done += static_cast<size_t>(got);
    }
    return true;
#endif
}

std::string NewGuidText()
{
    uint8_t bytes[16];
    if (!RandomBytes(bytes, sizeof bytes)) return {};
    // Version and variant bits replace random ones: 0xA7 becomes 0x47 here, and 0xE5 in bytes[8]
    // becomes 0xA5, so that digit is 8, 9, A or B.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    // 32 digits, 4 hyphens, 2 braces and the NUL take 39.
    char text[40];
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

std::string ScrambledGuid(const std::string& guid)
{
    // Two characters for each one of the GUID, and a NUL: 38 give 77.
    std::vector<char> out(2 * guid.size() + 1);
    ScrambleGuid(guid.c_str(), out.data(), out.size());
    return out.data();
}

std::string UnscrambledGuid(const std::string& scrambled)
{
    std::string text;
    // Each pair gives one character, its low half first; a leftover odd character is dropped.
    for (size_t i = 0; i + 1 < scrambled.size(); i += 2) {
        const uint8_t index = static_cast<uint8_t>(i / 2);
        const uint8_t lower = static_cast<uint8_t>((static_cast<uint8_t>(scrambled[i]) - kGuidFirstOffset) ^
                                                   ((index ^ kGuidLowerPosition) & 15));
        const uint8_t upper = static_cast<uint8_t>((static_cast<uint8_t>(scrambled[i + 1]) - kGuidSecondOffset) ^
                                                   (index ^ kGuidUpperPosition));
        // Only the low four bits of each half survive: upper 0x14 shifts to 0x140 and is cut to
        // 0x40, and lower 0x01 makes it 0x41, 'A'.
        text += static_cast<char>(static_cast<uint8_t>(upper << 4) | (lower & 15));
    }
    return text;
}

}  // namespace zx8::host
