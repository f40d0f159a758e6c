#pragma once
// One authenticator made by the shared module, held by its IUnknown, with its
// interfaces queried into Refs.

#include "independent_host/plugin_module.h"
#include "independent_host/ref.h"

namespace independent_host {

class PluginObject {
public:
    // A new authenticator (empty when the module did not load or refused).
    PluginObject() : unknown(Ref<zx8::IUnknown>::Adopt(SharedModule().CreateInstance())) {}

    bool IsSet() const { return static_cast<bool>(unknown); }
    zx8::IUnknown* Unknown() const { return unknown.Get(); }
    template <typename T>
    Ref<T> As() const
    {
        return QueryRef<T>(unknown.Get());
    }
    // The authenticator's own count.
    uint32_t Count() const { return CountOf(unknown.Get()); }
    // Drops the test's reference: the object goes unless someone else holds it.
    void Reset() { unknown.Reset(); }

private:
    Ref<zx8::IUnknown> unknown;
};

}  // namespace independent_host
