#pragma once
// ZX8_CALL, the calling convention of every slot and of the two exports: x86-64 has
// one; 32-bit Windows hosts call with __stdcall. Every interface header includes it
// (through guid.h), so a host never includes it by name.

#if defined(_WIN32) && !defined(_WIN64)
#define ZX8_CALL __stdcall
#else
#define ZX8_CALL
#endif
