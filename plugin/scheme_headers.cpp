// The authenticator's header operations: the parser reads the object's GUID
// preference, the writer uses no state.

#include "plugin/authenticator_plugin.h"
#include "support/buffer_text.h"
#include "zx8/header_parser.h"
#include "zx8/header_writer.h"

namespace zx8 {

Result AuthenticatorPlugin::ParseSchemeParameters(IByteBuffer* header, IPropertySet** out)
{
    return ParseSchemeText(preferences.Get(), header, out);
}

Result AuthenticatorPlugin::BuildAuthorizationHeader(IPropertySet* answer, IByteBuffer* storedDigest,
                                                     IPropertySet** out)
{
    return WriteAuthorizationHeader(answer, BufferText(storedDigest), out);
}

}  // namespace zx8
