// AuthenticatorPlugin: identity of its interfaces and destruction.

#include "plugin/authenticator_plugin.h"

namespace zx8 {

AuthenticatorPlugin::~AuthenticatorPlugin()
{
    if (preferences != nullptr) {
        preferences->Release();
        preferences = nullptr;
    }
    if (hostContext != nullptr) {
        hostContext->Release();
        hostContext = nullptr;
    }
    // The holders then release what they hold, in the reverse of their order.
}

Result AuthenticatorPlugin::QueryInterface(const Guid& iid, void** out)
{
    if (out == nullptr) return E_POINTER;
    void* found = nullptr;
    // The fixed order of the interface map; the first match answers.
    if (SameGuid(iid, IUnknown::kIid))
        found = PrimaryUnknown();
    else if (SameGuid(iid, IPluginDescriptor::kIid))
        found = static_cast<IPluginDescriptor*>(this);
    else if (SameGuid(iid, IPluginProperties::kIid))
        found = static_cast<IPluginProperties*>(this);
    else if (SameGuid(iid, IAuthServerSetup::kIid))
        found = static_cast<IAuthServerSetup*>(this);
    else if (SameGuid(iid, IAuthClientExchange::kIid))
        found = static_cast<IAuthClientExchange*>(this);
    else if (SameGuid(iid, IAuthServerExchange::kIid))
        found = static_cast<IAuthServerExchange*>(this);
    else if (SameGuid(iid, IAuthPrincipal::kIid))
        found = static_cast<IAuthPrincipal*>(this);
    else if (SameGuid(iid, ICredentialsReply::kIid))
        found = static_cast<ICredentialsReply*>(this);
    else if (SameGuid(iid, ICredentialStoreReader::kIid))
        found = static_cast<ICredentialStoreReader*>(this);
    else if (SameGuid(iid, ICredentialStoreReaderReply::kIid))
        found = static_cast<ICredentialStoreReaderReply*>(this);
    else if (SameGuid(iid, ICredentialStoreWriter::kIid))
        found = static_cast<ICredentialStoreWriter*>(this);
    else if (SameGuid(iid, ICredentialStoreWriterReply::kIid))
        found = static_cast<ICredentialStoreWriterReply*>(this);
    else if (SameGuid(iid, IVerifiedAnswer::kIid))
        found = static_cast<IVerifiedAnswer*>(this);

    *out = found;
    if (found == nullptr) return E_NOINTERFACE;
    AddRefObject();
    return S_OK;
}

void AuthenticatorPlugin::ReplaceHostContext(IUnknown* context)
{
    // Reference the new context first: it may be the one held now.
    if (context != nullptr) context->AddRef();
    if (hostContext != nullptr) hostContext->Release();
    hostContext = context;
}

}  // namespace zx8
