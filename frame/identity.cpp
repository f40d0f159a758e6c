// What the plug-in says of itself, and the host context it is given.

#include "frame/authenticator_plugin.h"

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
    if (flag == nullptr || description == nullptr || copyright == nullptr || moreInfo == nullptr ||
        version == nullptr)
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
    ReplaceHostContext(context);
    return S_OK;
}

}  // namespace zx8
