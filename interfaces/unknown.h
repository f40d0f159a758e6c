#pragma once
// Slots 0 to 2 of every interface.

#include "interfaces/guid.h"
#include "interfaces/result.h"

namespace zx8 {

struct IUnknown {
    static constexpr Guid kIid{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

    // Writes null and answers E_NOINTERFACE for an identifier the object lacks.
    virtual Result ZX8_CALL QueryInterface(const Guid& iid, void** out) = 0;
    virtual uint32_t ZX8_CALL AddRef() = 0;
    virtual uint32_t ZX8_CALL Release() = 0;
};

}  // namespace zx8
