#pragma once
// Slots 0 to 2 of every interface, and the rules every call of the contract keeps.
//
// References. An interface pointer passed as an argument is borrowed for the call:
// whoever keeps it beyond the call takes a reference of its own (AddRef). A pointer
// handed out through an out-parameter carries one reference, which the receiver
// gives back with Release. A pointer given back as a plain value (Data(), the
// texts of DescribePlugin, the names of FirstText) carries none.
//
// Threads. The plug-in starts no threads and takes no locks. AddRef and Release
// may be called on any thread at any time, on every object of the plug-in. Every
// other call of one object (an authenticator, a buffer, a property set) must come
// from one thread at a time; different objects may be used on different threads
// at once. A store or prompt that answers later may answer on another thread, as
// long as nothing else calls the same authenticator meanwhile; the plug-in then
// calls the host's reply on that thread. Host objects that several authenticators
// share (a context, a store) are called on every thread that drives one of them.
//
// Results. Negative results are failures (result.h). A call that takes a reply
// object answers whether it took the call; the outcome arrives through the reply,
// during the call or later, and the two may differ.

#include "interfaces/guid.h"
#include "interfaces/result.h"

namespace zx8 {

struct IUnknown {
    static constexpr Guid kIid{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

    // The object's pointer for an interface identifier. Every IID of an object leads to
    // one pointer, and IUnknown to the same pointer from every interface (compare those to
    // tell two objects apart).
    // Called when: any time, on any thread.
    // Holds: nothing beyond the reference handed out.
    // Answers:
    // - S_OK with the pointer and one reference for the caller.
    // - E_NOINTERFACE, writing null, for an identifier the object lacks.
    // - E_POINTER for a null out-parameter, on the plug-in's objects.
    // The plug-in uses whatever a host object writes to the out-parameter, whatever it
    // answers: write null when refusing.
    virtual Result ZX8_CALL QueryInterface(const Guid& iid, void** out) = 0;
    // Adds a reference. Counts are atomic; the value answered is for diagnostics (another
    // thread may change the count at once).
    virtual uint32_t ZX8_CALL AddRef() = 0;
    // Gives a reference back; the Release that answers 0 destroyed the object.
    virtual uint32_t ZX8_CALL Release() = 0;
};

}  // namespace zx8
