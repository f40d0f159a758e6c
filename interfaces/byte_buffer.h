#pragma once
// A block of bytes; a text travels with its NUL, and Size counts it.
//
// A text ends at its first NUL within Size() bytes, and Size() may exceed it: the
// Authorization buffer reports 1024 whatever its text (1024 for 142 characters).
// Read up to the NUL, never Size() - 1 characters. A buffer without a NUL in its
// Size() bytes, or without bytes, holds no text: the plug-in takes it as absent.
//
// Of a host's buffer the plug-in calls only Size() and Data(). The plug-in's own
// buffers refuse Assign and Resize with E_UNEXPECTED_CALL while more than one
// reference is held, so a buffer that the plug-in or a set still holds (a user name,
// a realm, a header) stays as it is. Their contents are not guarded: one thread at a
// time.

#include "interfaces/unknown.h"

namespace zx8 {

struct IByteBuffer : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00001300);
    // Data() and Size() at once; no reference. E_POINTER for a null out-parameter.
    virtual Result ZX8_CALL Read(uint8_t** data, uint32_t* size) = 0;
    // Replaces the contents with a copy of `count` bytes (a text: with its NUL).
    // E_FAIL for null data with a count; E_OUTOFMEMORY leaves no bytes.
    virtual Result ZX8_CALL Assign(const uint8_t* data, uint32_t count) = 0;
    // Keeps the first bytes; bytes added are zero. E_OUTOFMEMORY changes nothing.
    virtual Result ZX8_CALL Resize(uint32_t size) = 0;
    // The number of bytes; for a text, at least its length and NUL.
    virtual uint32_t ZX8_CALL Size() = 0;
    // The bytes (null or unusable when Size() is 0), valid until the buffer changes
    // or goes; no reference.
    virtual uint8_t* ZX8_CALL Data() = 0;
};

}  // namespace zx8
