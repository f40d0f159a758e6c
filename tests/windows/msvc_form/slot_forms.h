#pragma once
// Which slots the two compilers could call differently. Compiled by both, so each
// sees the interfaces as its own build declares them. MSVC and mingw agree on
// slots that take and give only 32-bit integers, pointers and references (stack
// arguments of the same sizes, the answer in a register, the same bytes popped);
// they differ on structs given back or passed by value. Every slot of every
// interface (the list is made from interfaces/ at configure time) must be of the
// first kind or be checked at run time by msvc_form_test.cpp.

#include <cstdint>

#include "interfaces/all.h"

namespace zx8::forms {

template <typename T>
struct Plain {
    static constexpr bool value = false;
};
template <>
struct Plain<int32_t> {
    static constexpr bool value = true;
};
template <>
struct Plain<uint32_t> {
    static constexpr bool value = true;
};
template <typename T>
struct Plain<T*> {
    static constexpr bool value = true;
};
template <typename T>
struct Plain<T&> {
    static constexpr bool value = true;
};

// Takes ZX8_CALL slots only: on x86 a slot declared without it does not compile here.
template <typename R, typename C, typename... A>
constexpr bool PlainSlot(R (ZX8_CALL C::*)(A...))
{
    return Plain<R>::value && (Plain<A>::value && ...);
}

// The slots msvc_form_test.cpp calls across the two compilers, both ways.
constexpr const char* kCheckedAtRunTime[] = {"INonceSource::GetNoncePair"};

constexpr bool Same(const char* a, const char* b)
{
    while (*a != 0 && *a == *b) ++a, ++b;
    return *a == *b;
}

constexpr bool CheckedAtRunTime(const char* slot)
{
    for (const char* checked : kCheckedAtRunTime)
        if (Same(checked, slot)) return true;
    return false;
}

#define ZX8_SLOT(Interface, Slot)                                                         \
    static_assert(PlainSlot(&Interface::Slot) || CheckedAtRunTime(#Interface "::" #Slot), \
                  #Interface "::" #Slot                                                   \
                             " gives or takes a type whose calling form is unchecked: "   \
                             "add it to the run-time check of tests/windows/msvc_form");
#include "slot_list.inc"
#undef ZX8_SLOT

// The structs that cross the interface, laid out alike by both.
static_assert(sizeof(Guid) == 16 && alignof(Guid) == 4);
static_assert(sizeof(NoncePair) == 8 && alignof(NoncePair) == 4);
static_assert(__builtin_offsetof(NoncePair, second) == 4);

}  // namespace zx8::forms
