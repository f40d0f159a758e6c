#pragma once
// What the plug-in is, and where the host context comes in.

#include "interfaces/unknown.h"

namespace zx8 {

struct IPluginDescriptor : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00000C00);
    // What the plug-in is: the flag 1, the description "Velmora ZX8 Authenticator", the
    // copyright and more-information texts, and the version 0x60007092 (6.0.7.146).
    // Called when: any time, on any thread, before any set-up: it reads no state.
    // Holds: nothing. The texts are static: never free them, and use them only while the
    // module is loaded.
    // Answers:
    // - S_OK with all five written.
    // - E_POINTER when any of the five out-parameters is null.
    virtual Result ZX8_CALL DescribePlugin(int32_t* flag, const char** description, const char** copyright,
                                           const char** moreInfo, uint32_t* version) = 0;
    // Gives the authenticator the host context, as AttachServerContext does but without
    // asking for IPreferences (those of an earlier AttachServerContext stay): the GUID
    // preference is read only through AttachServerContext. Enough for Configure and
    // challenges.
    // Called when: before Configure; again to replace the context.
    // Holds: the context (a reference of its own, the previous one released; null just
    // releases it); calls nothing of it.
    // Answers:
    // - S_OK, always.
    virtual Result ZX8_CALL AttachContext(IUnknown* context) = 0;
};

}  // namespace zx8
