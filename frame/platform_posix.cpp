// Platform layer for systems without the Windows runtime: single-byte text and
// C-locale case folding written out here.

#if !defined(_WIN32)

#include "frame/platform.h"

namespace zx8::platform {
namespace {

// Compares, lowers and steps through NUL-terminated text byte by byte. Both comparisons and
// LowerInPlace share Fold; DoubleByteEnabled and NextCharacter share this rule, a plain global
// without a lock, and with none set each step is one byte.
LeadByteRule testRule = nullptr;

// The range test comes first because setting 0x20 would also turn '[' (0x5B) into '{' (0x7B).
inline unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c; }

}  // namespace

int CompareNoCase(const char* a, const char* b)
{
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    for (;; ++x, ++y) {
        const int d = Fold(*x) - Fold(*y);
        // With d zero, a NUL in x means both texts ended; "ab" against "abc" gives 0 - 99,
        // negative.
        if (d != 0 || *x == 0) return d;
    }
}

int CompareNoCaseN(const char* a, const char* b, uint32_t count)
{
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    for (; count > 0; --count, ++x, ++y) {
        const int d = Fold(*x) - Fold(*y);
        if (d != 0 || *x == 0) return d;
    }
    return 0;
}

char* LowerInPlace(char* text)
{
    for (char* p = text; *p != 0; ++p) *p = static_cast<char>(Fold(static_cast<unsigned char>(*p)));
    return text;
}

bool DoubleByteEnabled() { return testRule != nullptr; }

const char* NextCharacter(const char* position)
{
    if (position == nullptr) return nullptr;
    // A lead byte right before the NUL counts as one byte, so the step never jumps over the
    // terminator.
    if (testRule != nullptr && testRule(static_cast<unsigned char>(*position)) && position[1] != 0) return position + 2;
    return position + 1;
}

void SetDoubleByteRuleForTesting(LeadByteRule rule) { testRule = rule; }

}  // namespace zx8::platform

#endif
