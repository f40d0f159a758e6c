// Secrets kept on the stack wipe themselves: a WipedText's bytes are zero once it
// is destroyed, read from storage that outlives it (so the reading is sound), with
// the optimiser free to drop a plain store before the storage is reused.

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "support/wipe.h"

namespace {

using zx8::WipedText;

TEST(WipedText, BytesAreZeroOnceItGoes)
{
    constexpr char kDigest[] = "39d7cd66b9e7d0bedb509780dff8170f";
    alignas(WipedText<sizeof kDigest>) unsigned char storage[sizeof(WipedText<sizeof kDigest>)];
    auto* text = new (storage) WipedText<sizeof kDigest>();
    std::memcpy(text->Data(), kDigest, sizeof kDigest);
    ASSERT_EQ(std::memcmp(storage, kDigest, sizeof kDigest), 0);  // the text lies in the storage
    text->~WipedText();
    for (unsigned char byte : storage) EXPECT_EQ(byte, 0);
}

TEST(WipeBytes, ZeroesExactlyTheAreaGiven)
{
    char area[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    zx8::WipeBytes(area + 2, 4);
    EXPECT_EQ(std::string(area, 8), std::string("ab\0\0\0\0gh", 8));
    zx8::WipeBytes(nullptr, 0);  // nothing to wipe is no fault
}

}  // namespace
