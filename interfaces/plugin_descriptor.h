#pragma once
// What the plug-in is, and where the host context comes in.

#include "interfaces/unknown.h"

namespace zx8 {

struct IPluginDescriptor : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00000C00);
    virtual Result ZX8_CALL DescribePlugin(int32_t* flag, const char** description, const char** copyright,
                                           const char** moreInfo, uint32_t* version) = 0;
    virtual Result ZX8_CALL AttachContext(IUnknown* context) = 0;
};

}  // namespace zx8
