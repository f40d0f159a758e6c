// AuthenticatorPlugin: destruction.

#include "plugin/authenticator_plugin.h"

namespace zx8 {

AuthenticatorPlugin::~AuthenticatorPlugin()
{
    // The host's preferences and context go first, as they always have; the other
    // holders then release what they hold, in the reverse of their order.
    preferences.Reset();
    hostContext.Reset();
}

}  // namespace zx8
