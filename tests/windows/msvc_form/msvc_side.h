#pragma once
// The half of the calling-form check that clang compiles for the MSVC target: a
// callee and a caller of each slot that gives back a struct or takes one by value,
// linked into a test program built by mingw. Plain C functions: both compilers
// call them alike.

#include "interfaces/exports.h"
#include "interfaces/nonce_source.h"

extern "C" {

// An INonceSource, built in MSVC's form, whose GetNoncePair answers {first, second}.
// One object, set again by each call; its references are not counted.
zx8::INonceSource* Zx8MsvcNonceSource(int32_t first, int32_t second);

// Calls source->GetNoncePair() in MSVC's form and stores what it gave back. *stackShift
// is the stack pointer after the call less the one before: not 0 when the callee took
// more or fewer bytes off the stack than the caller put on.
void Zx8MsvcCallGetNoncePair(zx8::INonceSource* source, zx8::NoncePair* pair, intptr_t* stackShift);

// Drives the module as an MSVC-built host does, through `create` (its export): makes
// an object, takes a second reference with QueryInterface, asks IPluginDescriptor's
// DescribePlugin (five pointers) and drops every reference. Answers 0 when each step
// gave what it should, else the number of the first that did not. *stackShift is not
// 0 when any call left the stack pointer elsewhere than before it.
int Zx8MsvcHostRound(zx8::CreateInstanceFunction create, intptr_t* stackShift);
}

// Reads the stack pointer where it stands, for the shift around a call.
#if defined(__i386__)
#define ZX8_READ_STACK_POINTER(into) asm volatile("movl %%esp, %0" : "=r"(into) : : "memory")
#elif defined(__x86_64__)
#define ZX8_READ_STACK_POINTER(into) asm volatile("movq %%rsp, %0" : "=r"(into) : : "memory")
#else
#error "the calling-form check knows only x86 and x86-64"
#endif
