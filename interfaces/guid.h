#pragma once
// Interface and class identifiers, in the Windows GUID layout.

#include <cstdint>
#include <cstring>

#include "interfaces/calling_convention.h"

namespace zx8 {

struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

// Identifiers are equal when all 16 bytes are equal.
inline bool SameGuid(const Guid& a, const Guid& b) { return std::memcmp(&a, &b, sizeof(Guid)) == 0; }

// The family {0000xxxx-0901-11D1-8B06-00A024406D59} shared by the host and plug-in interfaces.
inline constexpr Guid FamilyGuid(uint32_t id)
{
    return Guid{id, 0x0901, 0x11D1, {0x8B, 0x06, 0x00, 0xA0, 0x24, 0x40, 0x6D, 0x59}};
}

}  // namespace zx8
