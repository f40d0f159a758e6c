#pragma once
// The plug-in module's two exported functions, and their types for hosts that
// look them up at run time.

#include "interfaces/unknown.h"

#if defined(_WIN32)
#define ZX8_EXPORT __declspec(dllexport)
#else
#define ZX8_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
ZX8_EXPORT zx8::Result ZX8_CALL PLXCreateInstance(zx8::IUnknown** out);
ZX8_EXPORT zx8::Result ZX8_CALL PLXShutdown();
}

namespace zx8 {
using CreateInstanceFunction = Result(ZX8_CALL*)(IUnknown** out);
using ShutdownFunction = Result(ZX8_CALL*)();
inline constexpr const char* kCreateInstanceName = "PLXCreateInstance";
inline constexpr const char* kShutdownName = "PLXShutdown";
}  // namespace zx8
