#pragma once
// The host context's source of challenge nonces.

#include "interfaces/unknown.h"

namespace zx8 {

struct NoncePair {
    int32_t first;
    int32_t second;
};

// Slot 6 gives a NoncePair by value. On Windows the compilers disagree on how a
// member function gives back a small struct: MSVC passes a hidden pointer to the
// result after `this` and answers that pointer; the mingw compilers use a register.
// With a mingw compiler the slot is therefore declared in MSVC's form, so that a
// module and a host built with different compilers agree. Call the slot through
// NonceOf(), and implement it with ZX8_NONCE_PAIR_SLOT.
#if defined(_WIN32) && !defined(_MSC_VER)
#define ZX8_NONCE_PAIR_BY_POINTER 1
#else
#define ZX8_NONCE_PAIR_BY_POINTER 0
#endif

// Asked for on the host context for every challenge, and released after it. Offer
// it: without it every challenge carries the same fixed nonce, "Crappy_Nonce", and
// no answer can be checked for freshness.
struct INonceSource : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00000101);
    // Slots 3 to 5 belong to the host and are never called by the plug-in.
    virtual Result ZX8_CALL Reserved3() = 0;
    virtual Result ZX8_CALL Reserved4() = 0;
    virtual Result ZX8_CALL Reserved5() = 0;
    // The nonce of a challenge: the two numbers in decimal, first then second, nothing
    // between (5 and 42 give "542").
    // Called when: once per challenge, on the thread that drives the authenticator. The
    // source is asked for on the host context for every challenge, and released after it.
    // Holds: nothing; the plug-in keeps no record of the nonce: checking that an answer's
    // nonce was issued and is unused is the host's (IVerifiedAnswer gives the nonce the
    // plug-in verified).
    // Answers: the pair; there is no result code.
#if ZX8_NONCE_PAIR_BY_POINTER
    virtual NoncePair* ZX8_CALL GetNoncePair(NoncePair* result) = 0;
#else
    virtual NoncePair ZX8_CALL GetNoncePair() = 0;
#endif
};

inline NoncePair NonceOf(INonceSource* source)
{
#if ZX8_NONCE_PAIR_BY_POINTER
    NoncePair pair{0, 0};
    source->GetNoncePair(&pair);
    return pair;
#else
    return source->GetNoncePair();
#endif
}

}  // namespace zx8

// Declares slot 6 in an implementing class, answering what `produce()` (a member
// function of that class giving a NoncePair) gives.
#if ZX8_NONCE_PAIR_BY_POINTER
#define ZX8_NONCE_PAIR_SLOT(produce)                                           \
    ::zx8::NoncePair* ZX8_CALL GetNoncePair(::zx8::NoncePair* result) override \
    {                                                                          \
        *result = produce();                                                   \
        return result;                                                         \
    }
#else
#define ZX8_NONCE_PAIR_SLOT(produce) \
    ::zx8::NoncePair ZX8_CALL GetNoncePair() override { return produce(); }
#endif
