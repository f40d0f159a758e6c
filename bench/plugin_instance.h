// One authenticator for a benchmark, made with PLXCreateInstance from the plug-in's code
// linked into the benchmark binary (the same objects the module is linked from).
#pragma once

#include "frame/interface_holder.h"
#include "interfaces/exports.h"
#include "plugin/authenticator_plugin.h"

namespace zx8::bench {

class PluginInstance {
public:
    PluginInstance()
    {
        IUnknown* created = nullptr;
        if (PLXCreateInstance(&created) == S_OK) unknown.Hold(created);
        if (created != nullptr) created->Release();
    }

    bool Made() const { return unknown.IsSet() != 0; }

    // One of its interfaces, with a reference in the holder.
    template <typename T>
    void Query(InterfaceHolder<T>& holder) const
    {
        holder.QueryFrom(unknown.Get());
    }

    // The object itself, for the operations that no interface reaches.
    AuthenticatorPlugin* Object() const
    {
        return static_cast<AuthenticatorPlugin*>(static_cast<ComponentBase*>(unknown.Get()));
    }

private:
    InterfaceHolder<IUnknown> unknown;
};

}  // namespace zx8::bench
