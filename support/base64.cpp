// Base64 as RFC 4648 section 4 defines it; declared in support/plugin_buffer.h.

#include "support/plugin_buffer.h"

namespace zx8 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

int32_t EncodeBase64(const uint8_t* bytes, int32_t count, char* out)
{
    if (out == nullptr) return 0;
    // The sign is tested before the cast, so a negative count never becomes a huge unsigned one.
    // The largest count accepted is 1610612733, whose text takes 2147483645 characters.
    if (bytes == nullptr || count < 0 || Base64TextSize(static_cast<uint64_t>(count)) > INT32_MAX) {
        *out = 0;
        return 1;
    }
    char* at = out;
    const uint8_t* end = bytes + count;
    for (; end - bytes >= 3; bytes += 3) {
        // Three bytes make four 6-bit indexes, highest first: 4D 61 6E gives 19, 22, 5, 46, which
        // is "TWFu".
        const uint32_t group = (uint32_t{bytes[0]} << 16) | (uint32_t{bytes[1]} << 8) | bytes[2];
        *at++ = kAlphabet[group >> 18];
        *at++ = kAlphabet[(group >> 12) & 0x3F];
        *at++ = kAlphabet[(group >> 6) & 0x3F];
        *at++ = kAlphabet[group & 0x3F];
    }
    // Two leftover bytes fill three characters, the last padded with zero bits: 4D 61 gives
    // "TWE=".
    if (end - bytes == 2) {
        const uint32_t group = (uint32_t{bytes[0]} << 16) | (uint32_t{bytes[1]} << 8);
        *at++ = kAlphabet[group >> 18];
        *at++ = kAlphabet[(group >> 12) & 0x3F];
        *at++ = kAlphabet[(group >> 6) & 0x3F];
        *at++ = '=';
    } else if (end - bytes == 1) {
        const uint32_t group = uint32_t{bytes[0]} << 16;
        *at++ = kAlphabet[group >> 18];
        *at++ = kAlphabet[(group >> 12) & 0x3F];
        *at++ = '=';
        *at++ = '=';
    }
    *at++ = 0;
    // The NUL is counted, so a caller appending more text steps back by one.
    return static_cast<int32_t>(at - out);
}

}  // namespace zx8
