#pragma once
// Copy and printable description of a byte buffer. The plug-in's buffers answer it;
// the plug-in never asks a host's buffer for it.

#include "interfaces/byte_buffer.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct IBufferInspect : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00003105);
    // A new buffer with a copy of the bytes, one reference for the caller: free to
    // change. E_OUTOFMEMORY with null; E_POINTER for a null out-parameter.
    virtual Result ZX8_CALL Clone(IByteBuffer** out) = 0;
    // A new text buffer "Buffer(Length=N, Data=Base64(...))", under the same rules.
    // It shows every byte: do not log one that holds a password or stored digest.
    virtual Result ZX8_CALL Describe(IByteBuffer** out) = 0;
};

}  // namespace zx8
