#pragma once
// The platform layer: everything the plug-in needs from the operating system or
// from runtime functions that only some runtimes have. Only this layer's source
// files include system headers.

#include <cstdint>

#if !defined(_WIN32)
#include <atomic>
#endif

namespace zx8::platform {

// Interlocked reference counts; each answers the value its own operation gave.
#if defined(_WIN32)
int32_t InterlockedIncrement32(int32_t* value);
int32_t InterlockedDecrement32(int32_t* value);
#else
inline int32_t InterlockedIncrement32(int32_t* value)
{
    return std::atomic_ref<int32_t>(*value).fetch_add(1, std::memory_order_relaxed) + 1;
}
inline int32_t InterlockedDecrement32(int32_t* value)
{
    // Release so that writes before the last Release happen before destruction.
    return std::atomic_ref<int32_t>(*value).fetch_sub(1, std::memory_order_acq_rel) - 1;
}
#endif

// Case-folding comparisons with the C locale's meaning: only A to Z fold.
int CompareNoCase(const char* a, const char* b);                   // as _stricmp
int CompareNoCaseN(const char* a, const char* b, uint32_t count);  // as _strnicmp
char* LowerInPlace(char* text);                                    // as _strlwr

// Character stepping for the string map's hash. Single-byte unless the system
// uses a double-byte character set.
bool DoubleByteEnabled();
const char* NextCharacter(const char* position);

// Test seam: a double-byte mode with a lead-byte rule of the test's own, so the
// trail-byte stepping can be tested where the system has no such mode. A null
// rule returns to the system's answer.
using LeadByteRule = bool (*)(unsigned char byte);
void SetDoubleByteRuleForTesting(LeadByteRule rule);

}  // namespace zx8::platform
