#pragma once
// The plug-in module's two exported functions, and their types for hosts that
// look them up at run time.
//
// Loading runs nothing of the plug-in's own (on Windows it only asks not to hear of
// thread starts and ends): no thread, file or setting is touched. The module keeps
// no record of the objects it makes; each lives until its last Release, whatever
// the module is told.

#include "interfaces/unknown.h"

#if defined(_WIN32)
#define ZX8_EXPORT __declspec(dllexport)
#else
#define ZX8_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// A new, independent authenticator. Reach its other interfaces through
// QueryInterface; use one object per request on a server (auth_server_exchange.h).
// Called when: any time, on any thread.
// Holds: nothing; the module keeps no record of the object.
// Answers:
// - S_OK with its IUnknown and one reference for the caller.
// - E_POINTER for a null out-parameter.
// - E_OUTOFMEMORY with null.
ZX8_EXPORT zx8::Result ZX8_CALL PLXCreateInstance(zx8::IUnknown** out);
// Does nothing: objects that are still alive stay usable and must still be released.
// Called when: before unloading, if at all. Unloading the module is safe only once
// every object it handed out is released (authenticators, and the buffers and
// property sets they handed out; a store or prompt that still holds the
// authenticator's reply holds the authenticator, as does a kept principal), no call
// into it is running, and no text of DescribePlugin is used any more.
// Holds: nothing.
// Answers:
// - S_OK, always.
ZX8_EXPORT zx8::Result ZX8_CALL PLXShutdown();
}

namespace zx8 {
using CreateInstanceFunction = Result(ZX8_CALL*)(IUnknown** out);
using ShutdownFunction = Result(ZX8_CALL*)();
inline constexpr const char* kCreateInstanceName = "PLXCreateInstance";
inline constexpr const char* kShutdownName = "PLXShutdown";
}  // namespace zx8
