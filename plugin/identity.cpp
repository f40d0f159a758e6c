// What the plug-in says of itself, and the host context it is given.

#include <new>

#include "interfaces/names.h"
#include "plugin/authenticator_plugin.h"
#include "support/plugin_buffer.h"
#include "support/plugin_property_set.h"

namespace zx8 {
namespace {

// Static texts: the host keeps the pointers and never frees them.
constexpr char kDescription[] = "Velmora ZX8 Authenticator";
constexpr char kCopyright[] = "Copyright (c) 2026 Velmora Media Systems. All rights reserved.";
constexpr char kMoreInfo[] = "https://www.velmora.example/zx8";
// File version 6.0.7.146: 6 in the top four bits, 7 in bits 12 to 19, 146 low.
constexpr uint32_t kVersion = 0x60007092u;

}  // namespace

Result AuthenticatorPlugin::DescribePlugin(int32_t* flag, const char** description, const char** copyright,
                                           const char** moreInfo, uint32_t* version)
{
    // All five are required; a host that passes null gets an answer, not a crash.
    if (flag == nullptr || description == nullptr || copyright == nullptr || moreInfo == nullptr || version == nullptr)
        return E_POINTER;
    *flag = 1;
    *description = kDescription;
    *copyright = kCopyright;
    *moreInfo = kMoreInfo;
    *version = kVersion;
    return S_OK;
}

Result AuthenticatorPlugin::AttachContext(IUnknown* context)
{
    hostContext.Hold(context);
    return S_OK;
}

Result AuthenticatorPlugin::GetProperties(IPropertySet** out)
{
    if (out == nullptr) return E_POINTER;
    PropertySet* set = new (std::nothrow) PropertySet();
    *out = set;
    if (set == nullptr) return E_OUTOFMEMORY;
    set->AddRef();
    static constexpr const char* kProperties[][2] = {{names::kPluginType, names::kPluginTypeAuthenticator},
                                                     {names::kPluginId, names::kPluginIdZx8},
                                                     {names::kProtocolId, names::kProtocolIdZx8}};
    for (const auto& property : kProperties) {
        InterfaceHolder<IByteBuffer> value;
        // A set that lacks a property would misdescribe the plug-in: none is handed out.
        if (Failed(MakeTextBuffer(property[1], value.OutSlot())) || value.Get()->Size() == 0 ||
            Failed(set->SetText(property[0], value.Get()))) {
            *out = nullptr;
            set->Release();
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

}  // namespace zx8
