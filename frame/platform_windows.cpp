// Platform layer on Windows: the system's interlocked operations, double-byte
// character stepping and the runtime's case-folding functions.

#if defined(_WIN32)

#include "frame/platform.h"

#include <string.h>
#include <windows.h>

namespace zx8::platform {
namespace {

LeadByteRule testRule = nullptr;
// Asked once; every thread that races here stores the same answer.
int doubleByteCache = -1;

}  // namespace

static_assert(sizeof(LONG) == sizeof(int32_t), "LONG is 32-bit on Windows");

int32_t InterlockedIncrement32(int32_t* value)
{
    return ::InterlockedIncrement(reinterpret_cast<volatile LONG*>(value));
}
int32_t InterlockedDecrement32(int32_t* value)
{
    return ::InterlockedDecrement(reinterpret_cast<volatile LONG*>(value));
}

int CompareNoCase(const char* a, const char* b) { return ::_stricmp(a, b); }
int CompareNoCaseN(const char* a, const char* b, uint32_t count) { return ::_strnicmp(a, b, count); }
char* LowerInPlace(char* text) { return ::_strlwr(text); }

bool DoubleByteEnabled()
{
    if (testRule != nullptr) return true;
    if (doubleByteCache < 0) doubleByteCache = ::GetSystemMetrics(SM_DBCSENABLED) != 0 ? 1 : 0;
    return doubleByteCache == 1;
}

const char* NextCharacter(const char* position)
{
    if (position == nullptr) return nullptr;
    if (testRule != nullptr) {
        if (testRule(static_cast<unsigned char>(*position)) && position[1] != 0) return position + 2;
        return position + 1;
    }
    if (!DoubleByteEnabled()) return position + 1;
    const char* next = ::CharNextA(position);
    return next == position ? position + 1 : next;
}

void SetDoubleByteRuleForTesting(LeadByteRule rule) { testRule = rule; }

}  // namespace zx8::platform

// The library asks not to hear of thread starts and ends; nothing else runs here.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) ::DisableThreadLibraryCalls(module);
    return TRUE;
}

#endif
