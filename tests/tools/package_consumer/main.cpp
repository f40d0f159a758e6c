// Loads the installed module and asks its authenticator which scheme it speaks.
#include <dlfcn.h>

#include <cstdio>

#include "interfaces/all.h"

int main()
{
    void* module = dlopen(MODULE_PATH, RTLD_NOW);
    auto create =
        module ? reinterpret_cast<zx8::CreateInstanceFunction>(dlsym(module, zx8::kCreateInstanceName)) : nullptr;
    zx8::IUnknown* object = nullptr;
    if (create == nullptr || create(&object) != zx8::S_OK) return 1;
    zx8::IPluginProperties* properties = nullptr;
    zx8::IPropertySet* set = nullptr;
    zx8::IByteBuffer* protocol = nullptr;
    object->QueryInterface(zx8::IPluginProperties::kIid, reinterpret_cast<void**>(&properties));
    if (properties == nullptr || properties->GetProperties(&set) != zx8::S_OK ||
        set->GetText("AuthenticationProtocolID", &protocol) != zx8::S_OK)
        return 2;
    std::printf("%s\n", reinterpret_cast<const char*>(protocol->Data()));
    protocol->Release();
    set->Release();
    properties->Release();
    object->Release();
    return 0;
}
