#pragma once
// A host request with its request and response header sets.

#include "interfaces/property_set.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct IHostRequest : IUnknown {
    // Never asked for by identifier: it arrives as an argument of known type.
    virtual Result ZX8_CALL StoreRequestHeaders(IPropertySet* headers) = 0;
    virtual Result ZX8_CALL FetchRequestHeaders(IPropertySet** out) = 0;
    virtual Result ZX8_CALL StoreResponseHeaders(IPropertySet* headers) = 0;
    virtual Result ZX8_CALL FetchResponseHeaders(IPropertySet** out) = 0;
};

}  // namespace zx8
