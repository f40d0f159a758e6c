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
    // Data() and Size() at once.
    // Holds: nothing; the pointer carries no reference.
    // Answers:
    // - S_OK with both written.
    // - E_POINTER for a null out-parameter.
    virtual Result ZX8_CALL Read(uint8_t** data, uint32_t* size) = 0;
    // Replaces the contents with a copy of `count` bytes (a text: with its NUL).
    // Answers:
    // - S_OK with the copy in place.
    // - E_FAIL for null data with a count, nothing changed.
    // - E_OUTOFMEMORY, leaving no bytes.
    // - E_UNEXPECTED_CALL on the plug-in's buffers while shared (see above).
    virtual Result ZX8_CALL Assign(const uint8_t* data, uint32_t count) = 0;
    // Keeps the first bytes; bytes added are zero.
    // Answers:
    // - S_OK at the new size.
    // - E_OUTOFMEMORY, nothing changed.
    // - E_UNEXPECTED_CALL on the plug-in's buffers while shared (see above).
    virtual Result ZX8_CALL Resize(uint32_t size) = 0;
    // The number of bytes; for a text, at least its length and NUL. Not a result code.
    virtual uint32_t ZX8_CALL Size() = 0;
    // The bytes (null or unusable when Size() is 0), valid until the buffer changes or
    // goes; no reference. Not a result code.
    virtual uint8_t* ZX8_CALL Data() = 0;
};

}  // namespace zx8
