// MD5 (RFC 1321) with an init / update / final interface and lowercase hexadecimal output.
//
// No allocation, no shared state: every call works only on the caller's context and
// buffers, so separate contexts may be used on separate threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zx8 {

struct MD5Context {
    uint32_t state[4];   // running digest value
    uint32_t count[2];   // input bits so far, modulo 2^64, low word first
    uint8_t buffer[64];  // input not yet compressed: (count[0] / 8) % 64 bytes
};

// Starts a digest: the RFC 1321 initial words and a bit count of zero.
void MD5Init(MD5Context* context);

// Feeds `count` bytes from `input` (which may be null when `count` is 0).
void MD5Update(MD5Context* context, const uint8_t* input, uint32_t count);

// Pads, writes the 16 digest bytes, then sets every byte of the context to zero,
// since it may hold password-derived data. The context needs MD5Init before reuse.
void MD5Final(uint8_t digest[16], MD5Context* context);

// MD5Final, then the digest as 32 lowercase hexadecimal characters and a NUL into
// `out`, which must hold at least 33 bytes. Returns `out`.
char* MD5FinalHex(MD5Context* context, char* out);

// The digest text of `count` bytes from `input` in one call; `out` must hold at
// least 33 bytes. Leaves no copy of the input or of the state behind. Returns `out`.
char* MD5Hex(char* out, const uint8_t* input, uint32_t count);

// Room an area needs past its input for MD5HexPadded: the one bit, the zero bytes and
// the bit count, at most 72 bytes.
inline constexpr uint32_t kMD5PaddingRoom = 72;

// MD5Hex of the first `count` bytes of `area`, padded in place: `area` must hold
// count + kMD5PaddingRoom bytes, and the bytes after the input are overwritten. One
// pass over every block with the state in registers, for a caller that composes its
// input in an area of its own anyway. Leaves no copy of the state behind; the area is
// the caller's to wipe. Returns `out`.
char* MD5HexPadded(char* out, uint8_t* area, uint32_t count);

// Zeroes an area that held a secret (a stored digest is as good as a password), in a
// way the optimiser cannot drop as a dead store.
void WipeSecret(void* area, std::size_t size);

}  // namespace zx8
