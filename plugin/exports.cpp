// The module's two exported functions.

#include "interfaces/exports.h"
#include "plugin/authenticator_plugin.h"

extern "C" ZX8_EXPORT zx8::Result ZX8_CALL PLXCreateInstance(zx8::IUnknown** out)
{
    return zx8::CreateObject<zx8::AuthenticatorPlugin>(out);
}

// The library keeps no record of its objects, so there is nothing to shut down.
extern "C" ZX8_EXPORT zx8::Result ZX8_CALL PLXShutdown() { return zx8::S_OK; }
