#pragma once
// Named numbers, byte buffers and texts; names match without regard to letter case.

#include "interfaces/byte_buffer.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct IPropertySet : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00001302);
    virtual Result ZX8_CALL SetNumber(const char* name, int32_t number) = 0;
    virtual Result ZX8_CALL GetNumber(const char* name, int32_t* number) = 0;
    virtual Result ZX8_CALL FirstNumber(const char** name, int32_t* number) = 0;
    virtual Result ZX8_CALL NextNumber(const char** name, int32_t* number) = 0;
    virtual Result ZX8_CALL SetBytes(const char* name, IByteBuffer* buffer) = 0;
    virtual Result ZX8_CALL GetBytes(const char* name, IByteBuffer** buffer) = 0;
    virtual Result ZX8_CALL FirstBytes(const char** name, IByteBuffer** buffer) = 0;
    virtual Result ZX8_CALL NextBytes(const char** name, IByteBuffer** buffer) = 0;
    virtual Result ZX8_CALL SetText(const char* name, IByteBuffer* text) = 0;
    virtual Result ZX8_CALL GetText(const char* name, IByteBuffer** text) = 0;
    virtual Result ZX8_CALL FirstText(const char** name, IByteBuffer** text) = 0;
    virtual Result ZX8_CALL NextText(const char** name, IByteBuffer** text) = 0;
};

}  // namespace zx8
