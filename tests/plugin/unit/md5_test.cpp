// MD5 against the RFC 1321 suite, the block and padding boundaries, and, where the build
// has it, OpenSSL's MD5 as an independent reference.

#include "zx8/md5.h"

#include <gtest/gtest.h>
#if defined(ZX8_TEST_WITH_OPENSSL)
#include <openssl/evp.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace zx8 {
namespace {

#if defined(ZX8_TEST_WITH_OPENSSL)
// Turns each byte into two lowercase digits, high half first, so 0xd4 becomes "d4". Sixteen bytes
// give the same 32-character form that the hex functions under test produce, which makes the
// results directly comparable.
std::string HexOf(const uint8_t* digest, size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 0x0f];
    }
    return text;
}

// A failed digest call returns a text that can never equal 32 hex digits, so the comparison in the
// calling test fails and shows the reason.
std::string OpenSslHex(const uint8_t* data, size_t size)
{
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr) != 1) return "EVP_Digest failed";
    return HexOf(digest, length);
}
#endif

// The pointer borrows the string's storage, so it is valid only while that string lives unchanged.
const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// Writes the digest text of `input` into a buffer filled with a marker, and checks that
// exactly 33 bytes were written: 32 lowercase digits and a NUL.
std::string CheckedHex(const std::string& input)
{
    char out[40];
    // The marker is not a hex digit, so a position left unwritten among the first 32 fails the
    // digit check below, and a write past the NUL destroys the marker at index 33.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(MD5Hex(out, Bytes(input), static_cast<uint32_t>(input.size())), out);
    EXPECT_EQ(out[32], '\0');
    EXPECT_EQ(out[33], '#');
    for (int i = 0; i < 32; ++i) EXPECT_NE(std::strchr("0123456789abcdef", out[i]), nullptr) << "at " << i;
    // Takes 32 characters by count, so the result does not depend on where a NUL was written.
    return std::string(out, 32);
}

// Hashes the input through one context, in consecutive pieces of the given lengths. The lengths
// must add up to the input size: a larger sum reads past the vector, a smaller one hashes only a
// prefix. An empty list goes straight from MD5Init to MD5FinalHex and gives the digest of no
// input.
std::string IncrementalHex(const std::vector<uint8_t>& input, const std::vector<uint32_t>& pieces)
{
    MD5Context context;
    MD5Init(&context);
    size_t offset = 0;
    for (uint32_t piece : pieces) {
        MD5Update(&context, input.data() + offset, piece);
        offset += piece;
    }
    char out[33];
    EXPECT_EQ(MD5FinalHex(&context, out), out);
    return out;
}

TEST(Md5, KnownDigestsAtRfcVectorsAndBlockBoundaries)
{
    struct Case {
        std::string input;
        const char* digest;
    };
    // Padding adds at least one byte and an 8-byte bit count. So 55 + 1 + 8 = 64 still fills one
    // block, while 56 bytes need 65 and spill into a second; likewise 119 ends at 128 and 120
    // needs a third block.
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Longest single padded block, the count forced into a second block, one block
        // exactly, and the same around two blocks.
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
        {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
        {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
        {std::string(128, 'a'), "e510683b3f5ffe4093d021808bc6ff70"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.input.size() << " bytes: " << c.input.substr(0, 20));
        EXPECT_EQ(CheckedHex(c.input), c.digest);
        std::vector<uint8_t> area(c.input.begin(), c.input.end());
        // MD5HexPadded pads inside the caller's buffer, so the room after the input must exist.
        // The nonzero filler makes a padding byte that was assumed to be zero, but not written,
        // change the digest.
        area.resize(c.input.size() + kMD5PaddingRoom, 0xa5);
        char padded[33];
        EXPECT_STREQ(MD5HexPadded(padded, area.data(), static_cast<uint32_t>(c.input.size())), c.digest);

        // The same bytes fed one at a time go through the partial-block buffer.
        std::vector<uint8_t> bytes(c.input.begin(), c.input.end());
        EXPECT_EQ(IncrementalHex(bytes, std::vector<uint32_t>(bytes.size(), 1)), c.digest);
    }
}

#if defined(ZX8_TEST_WITH_OPENSSL)
TEST(Md5, AgreesWithOpenSslOnEveryLengthTo1100)
{
    // A fixed seed repeats the same bytes on every run, so a failing length can be reproduced.
    std::mt19937 random(1321);
    std::vector<uint8_t> data(1100);
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());

    for (uint32_t length = 0; length <= data.size(); ++length) {
        SCOPED_TRACE(testing::Message() << length << " bytes");
        const std::string expected = OpenSslHex(data.data(), length);
        char out[33];
        EXPECT_EQ(MD5Hex(out, data.data(), length), expected);
        // The braces make a list of one piece holding the whole input, not a list of that many
        // zeros.
        EXPECT_EQ(IncrementalHex(data, {length}), expected);
        // Padded in place: the area past the input is overwritten, never read as input.
        std::vector<uint8_t> area(data.begin(), data.begin() + length);
        area.resize(length + kMD5PaddingRoom, 0xa5);
        EXPECT_EQ(MD5HexPadded(out, area.data(), length), expected);

        // The binary MD5Final is checked separately, since the calls above only cover the
        // functions that give text.
        MD5Context context;
        MD5Init(&context);
        MD5Update(&context, data.data(), length);
        uint8_t digest[16];
        MD5Final(digest, &context);
        EXPECT_EQ(HexOf(digest, 16), expected);
    }
}

TEST(Md5, AgreesWithOpenSslOnRandomInputsInRandomPieces)
{
    std::mt19937 random(20240601);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> data(std::uniform_int_distribution<size_t>(0, 5000)(random));
        for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
        // Pieces from empty to a few blocks, so every split of the buffer is crossed.
        std::vector<uint32_t> pieces;
        size_t left = data.size();
        while (left > 0) {
            // Clipping to what is left makes the pieces add up to exactly the data size, as
            // IncrementalHex requires. A draw of 0 adds an empty update and leaves the remainder
            // as it was.
            const size_t piece = std::min(left, std::uniform_int_distribution<size_t>(0, 200)(random));
            pieces.push_back(static_cast<uint32_t>(piece));
            left -= piece;
        }
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << data.size() << " bytes in " << pieces.size()
                                        << " pieces");
        EXPECT_EQ(IncrementalHex(data, pieces), OpenSslHex(data.data(), data.size()));
    }
}
#endif

TEST(Md5, BitCountCarriesIntoHighWord)
{
    MD5Context context;
    MD5Init(&context);
    // Setting the counter directly avoids hashing 512 MiB to reach the carry. The 64-byte block
    // adds 512 bits, which wraps the low word to 0 and carries 1 into the high word; 3 more bytes
    // then leave 24.
    context.count[0] = 0xfffffe00u;  // a whole number of blocks, 512 bits short of the carry
    const uint8_t block[64] = {};
    MD5Update(&context, block, 64);
    MD5Update(&context, block, 3);
    EXPECT_EQ(context.count[0], 24u);
    EXPECT_EQ(context.count[1], 1u);
}

TEST(Md5, FinalLeavesOnlyZeroBytesInTheContext)
{
    const std::string secret = "alice:Sales Media:93422351220";
    for (int hex = 0; hex < 2; ++hex) {
        SCOPED_TRACE(hex ? "MD5FinalHex" : "MD5Final");
        MD5Context context;
        // Filled before MD5Init so that bytes which neither it nor MD5Update touches, padding
        // included, are nonzero. They can then read as zero only if the final call wiped the whole
        // structure.
        std::memset(&context, 0x5a, sizeof context);
        MD5Init(&context);
        MD5Update(&context, Bytes(secret), static_cast<uint32_t>(secret.size()));
        uint8_t digest[16];
        char text[33];
        if (hex) {
            MD5FinalHex(&context, text);
        } else {
            MD5Final(digest, &context);
        }
        const auto* raw = reinterpret_cast<const uint8_t*>(&context);
        // Stops at the first nonzero byte and ends the test, so a failure with MD5Final means the
        // MD5FinalHex pass does not run.
        for (size_t i = 0; i < sizeof context; ++i) ASSERT_EQ(raw[i], 0) << "byte " << i;
    }
}

}  // namespace
}  // namespace zx8
