#pragma once
// A block of bytes; a text travels with its NUL, and Size counts it.

#include "interfaces/unknown.h"

namespace zx8 {

struct IByteBuffer : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00001300);
    virtual Result ZX8_CALL Read(uint8_t** data, uint32_t* size) = 0;
    virtual Result ZX8_CALL Assign(const uint8_t* data, uint32_t count) = 0;
    virtual Result ZX8_CALL Resize(uint32_t size) = 0;
    virtual uint32_t ZX8_CALL Size() = 0;
    virtual uint8_t* ZX8_CALL Data() = 0;
};

}  // namespace zx8
