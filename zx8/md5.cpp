#include "zx8/md5.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "support/wipe.h"

namespace zx8 {
namespace {

constexpr uint32_t kInitialState[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

inline uint32_t LoadLittleEndian(const uint8_t* p)
{
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t word;
        std::memcpy(&word, p, sizeof word);
        return word;
    } else {
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    }
}

inline void StoreLittleEndian(uint8_t* p, uint32_t word)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &word, sizeof word);
    } else {
        p[0] = static_cast<uint8_t>(word);
        p[1] = static_cast<uint8_t>(word >> 8);
        p[2] = static_cast<uint8_t>(word >> 16);
        p[3] = static_cast<uint8_t>(word >> 24);
    }
}

// Each step adds the message word and constant to `a` first: they do not depend on the
// previous step, so only the round function, one addition, the rotation and the final
// addition of `b` lie on the chain from one step to the next.
//
// F and I in their shortened forms (one operation fewer than the RFC's). G as the sum of
// its two halves, which never share a set bit: the half without `b` is added early, so
// only an AND and an addition wait for the previous step.
template <int s>
inline uint32_t StepF(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t)
{
    a += x + t;
    a += d ^ (b & (c ^ d));
    return std::rotl(a, s) + b;
}

template <int s>
inline uint32_t StepG(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t)
{
    a += x + t;
    a += c & ~d;
    a += b & d;
    return std::rotl(a, s) + b;
}

template <int s>
inline uint32_t StepH(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t)
{
    a += x + t;
    a += b ^ c ^ d;
    return std::rotl(a, s) + b;
}

template <int s>
inline uint32_t StepI(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t)
{
    a += x + t;
    a += c ^ (b | ~d);
    return std::rotl(a, s) + b;
}

// Compresses `blocks` consecutive 64-byte blocks; the words are read straight from `data`.
void Compress(uint32_t state[4], const uint8_t* data, std::size_t blocks)
{
    uint32_t a = state[0];
    uint32_t b = state[1];
    uint32_t c = state[2];
    uint32_t d = state[3];
    for (; blocks != 0; --blocks, data += 64) {
        auto x = [data](int k) { return LoadLittleEndian(data + 4 * k); };
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

        a = StepF<7>(a, b, c, d, x(0), 0xd76aa478u);
        d = StepF<12>(d, a, b, c, x(1), 0xe8c7b756u);
        c = StepF<17>(c, d, a, b, x(2), 0x242070dbu);
        b = StepF<22>(b, c, d, a, x(3), 0xc1bdceeeu);
        a = StepF<7>(a, b, c, d, x(4), 0xf57c0fafu);
        d = StepF<12>(d, a, b, c, x(5), 0x4787c62au);
        c = StepF<17>(c, d, a, b, x(6), 0xa8304613u);
        b = StepF<22>(b, c, d, a, x(7), 0xfd469501u);
        a = StepF<7>(a, b, c, d, x(8), 0x698098d8u);
        d = StepF<12>(d, a, b, c, x(9), 0x8b44f7afu);
        c = StepF<17>(c, d, a, b, x(10), 0xffff5bb1u);
        b = StepF<22>(b, c, d, a, x(11), 0x895cd7beu);
        a = StepF<7>(a, b, c, d, x(12), 0x6b901122u);
        d = StepF<12>(d, a, b, c, x(13), 0xfd987193u);
        c = StepF<17>(c, d, a, b, x(14), 0xa679438eu);
        b = StepF<22>(b, c, d, a, x(15), 0x49b40821u);

        a = StepG<5>(a, b, c, d, x(1), 0xf61e2562u);
        d = StepG<9>(d, a, b, c, x(6), 0xc040b340u);
        c = StepG<14>(c, d, a, b, x(11), 0x265e5a51u);
        b = StepG<20>(b, c, d, a, x(0), 0xe9b6c7aau);
        a = StepG<5>(a, b, c, d, x(5), 0xd62f105du);
        d = StepG<9>(d, a, b, c, x(10), 0x02441453u);
        c = StepG<14>(c, d, a, b, x(15), 0xd8a1e681u);
        b = StepG<20>(b, c, d, a, x(4), 0xe7d3fbc8u);
        a = StepG<5>(a, b, c, d, x(9), 0x21e1cde6u);
        d = StepG<9>(d, a, b, c, x(14), 0xc33707d6u);
        c = StepG<14>(c, d, a, b, x(3), 0xf4d50d87u);
        b = StepG<20>(b, c, d, a, x(8), 0x455a14edu);
        a = StepG<5>(a, b, c, d, x(13), 0xa9e3e905u);
        d = StepG<9>(d, a, b, c, x(2), 0xfcefa3f8u);
        c = StepG<14>(c, d, a, b, x(7), 0x676f02d9u);
        b = StepG<20>(b, c, d, a, x(12), 0x8d2a4c8au);

        a = StepH<4>(a, b, c, d, x(5), 0xfffa3942u);
        d = StepH<11>(d, a, b, c, x(8), 0x8771f681u);
        c = StepH<16>(c, d, a, b, x(11), 0x6d9d6122u);
        b = StepH<23>(b, c, d, a, x(14), 0xfde5380cu);
        a = StepH<4>(a, b, c, d, x(1), 0xa4beea44u);
        d = StepH<11>(d, a, b, c, x(4), 0x4bdecfa9u);
        c = StepH<16>(c, d, a, b, x(7), 0xf6bb4b60u);
        b = StepH<23>(b, c, d, a, x(10), 0xbebfbc70u);
        a = StepH<4>(a, b, c, d, x(13), 0x289b7ec6u);
        d = StepH<11>(d, a, b, c, x(0), 0xeaa127fau);
        c = StepH<16>(c, d, a, b, x(3), 0xd4ef3085u);
        b = StepH<23>(b, c, d, a, x(6), 0x04881d05u);
        a = StepH<4>(a, b, c, d, x(9), 0xd9d4d039u);
        d = StepH<11>(d, a, b, c, x(12), 0xe6db99e5u);
        c = StepH<16>(c, d, a, b, x(15), 0x1fa27cf8u);
        b = StepH<23>(b, c, d, a, x(2), 0xc4ac5665u);

        a = StepI<6>(a, b, c, d, x(0), 0xf4292244u);
        d = StepI<10>(d, a, b, c, x(7), 0x432aff97u);
        c = StepI<15>(c, d, a, b, x(14), 0xab9423a7u);
        b = StepI<21>(b, c, d, a, x(5), 0xfc93a039u);
        a = StepI<6>(a, b, c, d, x(12), 0x655b59c3u);
        d = StepI<10>(d, a, b, c, x(3), 0x8f0ccc92u);
        c = StepI<15>(c, d, a, b, x(10), 0xffeff47du);
        b = StepI<21>(b, c, d, a, x(1), 0x85845dd1u);
        a = StepI<6>(a, b, c, d, x(8), 0x6fa87e4fu);
        d = StepI<10>(d, a, b, c, x(15), 0xfe2ce6e0u);
        c = StepI<15>(c, d, a, b, x(6), 0xa3014314u);
        b = StepI<21>(b, c, d, a, x(13), 0x4e0811a1u);
        a = StepI<6>(a, b, c, d, x(4), 0xf7537e82u);
        d = StepI<10>(d, a, b, c, x(11), 0xbd3af235u);
        c = StepI<15>(c, d, a, b, x(2), 0x2ad7d2bbu);
        b = StepI<21>(b, c, d, a, x(9), 0xeb86d391u);

        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

// The wipe of an area that is about to go out of scope, which the optimiser keeps.
inline void wipe(void* area, std::size_t size) { WipeBytes(area, size); }

// Pads the last `size` (< 64) bytes of input, which start `block`, with the one bit, zero
// bits and the bit count, and compresses them: one block, or two when the count no
// longer fits behind the bytes. Overwrites the whole of `block`.
void CompressLast(uint32_t state[4], uint8_t block[64], uint32_t size, uint32_t bitsLow, uint32_t bitsHigh)
{
    block[size++] = 0x80;
    if (size > 56) {
        std::memset(block + size, 0, 64 - size);
        Compress(state, block, 1);
        size = 0;
    }
    std::memset(block + size, 0, 56 - size);
    StoreLittleEndian(block + 56, bitsLow);
    StoreLittleEndian(block + 60, bitsHigh);
    Compress(state, block, 1);
}

// The digest text of the state: 32 digits, low byte of the first word first, and a NUL.
// Four bytes at a time: each nibble moves to a byte of its own, then becomes a digit
// with one addition, plus the distance from '9' + 1 to 'a' where it is 10 or more.
void WriteHex(char* out, const uint32_t state[4])
{
    for (int i = 0; i < 4; ++i) {
        uint64_t spread = state[i];
        spread = (spread | spread << 16) & 0x0000ffff0000ffffu;
        spread = (spread | spread << 8) & 0x00ff00ff00ff00ffu;
        const uint64_t nibbles = (spread >> 4 & 0x000f000f000f000fu) | (spread << 8 & 0x0f000f000f000f00u);
        const uint64_t letters = (nibbles + 0x0606060606060606u) >> 4 & 0x0101010101010101u;
        const uint64_t digits = nibbles + 0x3030303030303030u + letters * ('a' - '9' - 1);
        // One store of the eight digits, so that a reader of the word (the response
        // comparison) gets it straight from the store rather than waiting for memory.
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out + 8 * i, &digits, sizeof digits);
        } else {
            StoreLittleEndian(reinterpret_cast<uint8_t*>(out) + 8 * i, static_cast<uint32_t>(digits));
            StoreLittleEndian(reinterpret_cast<uint8_t*>(out) + 8 * i + 4, static_cast<uint32_t>(digits >> 32));
        }
    }
    out[32] = '\0';
}

}  // namespace

void MD5Init(MD5Context* context)
{
    std::memcpy(context->state, kInitialState, sizeof context->state);
    context->count[0] = 0;
    context->count[1] = 0;
}

void MD5Update(MD5Context* context, const uint8_t* input, uint32_t count)
{
    if (count == 0) return;
    const uint32_t held = (context->count[0] >> 3) & 63;
    const uint32_t bits = count << 3;
    context->count[0] += bits;
    if (context->count[0] < bits) ++context->count[1];
    context->count[1] += count >> 29;

    const uint32_t room = 64 - held;
    if (count < room) {
        std::memcpy(context->buffer + held, input, count);
        return;
    }
    if (held != 0) {
        std::memcpy(context->buffer + held, input, room);
        Compress(context->state, context->buffer, 1);
        input += room;
        count -= room;
    }
    Compress(context->state, input, count / 64);
    const uint32_t rest = count % 64;
    if (rest != 0) std::memcpy(context->buffer, input + (count - rest), rest);
}

void MD5Final(uint8_t digest[16], MD5Context* context)
{
    CompressLast(context->state, context->buffer, (context->count[0] >> 3) & 63, context->count[0], context->count[1]);
    for (int i = 0; i < 4; ++i) StoreLittleEndian(digest + 4 * i, context->state[i]);
    wipe(context, sizeof *context);
}

char* MD5FinalHex(MD5Context* context, char* out)
{
    CompressLast(context->state, context->buffer, (context->count[0] >> 3) & 63, context->count[0], context->count[1]);
    WriteHex(out, context->state);
    wipe(context, sizeof *context);
    return out;
}

char* MD5Hex(char* out, const uint8_t* input, uint32_t count)
{
    // The whole blocks are compressed where they lie; only the tail is copied.
    struct {
        uint32_t state[4];
        uint8_t block[64];
    } work;
    std::memcpy(work.state, kInitialState, sizeof work.state);
    const uint32_t rest = count % 64;
    Compress(work.state, input, count / 64);
    if (rest != 0) std::memcpy(work.block, input + (count - rest), rest);
    CompressLast(work.state, work.block, rest, count << 3, count >> 29);
    WriteHex(out, work.state);
    wipe(&work, sizeof work);
    return out;
}

char* MD5HexPadded(char* out, uint8_t* area, uint32_t count)
{
    // The input, the one bit and the 8-byte count, rounded up to whole blocks.
    const uint32_t total = (count + 8) / 64 * 64 + 64;
    area[count] = 0x80;
    std::memset(area + count + 1, 0, total - 8 - (count + 1));
    StoreLittleEndian(area + total - 8, count << 3);
    StoreLittleEndian(area + total - 4, count >> 29);
    uint32_t state[4];
    std::memcpy(state, kInitialState, sizeof state);
    Compress(state, area, total / 64);
    WriteHex(out, state);
    wipe(state, sizeof state);
    return out;
}

void WipeSecret(void* area, std::size_t size) { wipe(area, size); }

}  // namespace zx8
