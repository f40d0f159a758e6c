/*
 * Fills memory from getrandom, or from /dev/urandom when that call fails, and formats GUID texts
 * from such bytes. The reason for a failure travels as text from FromDevice through RandomBytes to
 * NewGuidText, which throws it.
 */
#include "host/random_source.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace zx8host {

namespace {

bool FromDevice(void* out, size_t count, std::string* error)
{
    std::FILE* device = std::fopen("/dev/urandom", "rb");
    if (device == nullptr) {
        if (error != nullptr) *error = std::string("cannot open /dev/urandom: ") + std::strerror(errno);
        return false;
    }
    const bool complete = std::fread(out, 1, count, device) == count;
    std::fclose(device);
    if (!complete && error != nullptr) *error = "short read from /dev/urandom";
    return complete;
}

}  // namespace

bool RandomBytes(void* out, size_t count, std::string* error)
{
    uint8_t* p = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::getrandom(p + done, count - done, 0);
        if (got < 0) {
            // A signal cut the call off before it gave any bytes, so the same request is made
            // again.
            if (errno == EINTR) continue;
            // Kernels without the call still have the device.
            return FromDevice(p + done, count - done, error);
        }
        // A call may fill less than was asked; the next one goes on from there.
        done += static_cast<size_t>(got);
    }
    return true;
}

std::string NewGuidText()
{
    uint8_t bytes[16];
    std::string why;
    if (!RandomBytes(bytes, sizeof bytes, &why)) throw std::runtime_error(why);
    // Sets version 4: 0x3C becomes 0x4C. The next line makes the top two bits 10, so 0x3C there
    // becomes 0xBC.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    char text[40];
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

}  // namespace zx8host
