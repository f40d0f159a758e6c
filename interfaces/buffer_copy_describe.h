#pragma once
// Copy and printable description of a byte buffer. The plug-in's buffers answer it;
// the plug-in never asks a host's buffer for it.

#include "interfaces/byte_buffer.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct IBufferInspect : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00003105);
    // A copy of the bytes, free to change.
    // Called when: any time, on the thread that uses the buffer.
    // Holds: nothing; the copy is independent of the original.
    // Answers:
    // - S_OK with a new buffer and one reference for the caller.
    // - E_OUTOFMEMORY with null.
    // - E_POINTER for a null out-parameter.
    virtual Result ZX8_CALL Clone(IByteBuffer** out) = 0;
    // A printable description: a new text buffer "Buffer(Length=N, Data=Base64(...))". It
    // shows every byte: do not log one that holds a password or stored digest.
    // Called when: any time, on the thread that uses the buffer.
    // Holds: nothing.
    // Answers:
    // - S_OK with the new buffer and one reference for the caller.
    // - E_OUTOFMEMORY with null.
    // - E_POINTER for a null out-parameter.
    virtual Result ZX8_CALL Describe(IByteBuffer** out) = 0;
};

}  // namespace zx8
