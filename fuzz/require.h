#pragma once
// A broken promise of the plug-in found while fuzzing: reported like a crash.

#include <cstdio>
#include <cstdlib>

namespace zx8fuzz {

inline void Require(bool holds, const char* what)
{
    if (holds) return;
    std::fprintf(stderr, "zx8 fuzz: %s\n", what);
    std::abort();
}

}  // namespace zx8fuzz
