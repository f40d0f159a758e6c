/*
 * Sets users' passwords in the host's store and removes users from it. SetPassword checks its
 * input, gets an authenticator from the module, gives it the store through a host context and the
 * realm and database id through a property set, then has its writer set the credentials. The
 * outcome comes back through an exchange whose callback fills a local status. RemoveUser goes
 * straight to the store.
 */
#include "host/provisioning.h"

#include "host/byte_buffer.h"
#include "host/context.h"
#include "host/property_set.h"
#include "host/replies.h"
#include "interfaces/auth_server_setup.h"
#include "interfaces/credential_store_writer.h"
#include "interfaces/names.h"

namespace zx8::host {

Provisioning::Provisioning(const Module& module, ProvisioningOptions options)
    : module(module), options(std::move(options))
{
}

Status Provisioning::SetPassword(std::string_view user, std::string_view password) const
{
    if (!options.store) return E_UNEXPECTED_CALL;
    if (CheckSendable(user, SendableKind::UserName) != Unsendable::None ||
        CheckSendable(options.realm, SendableKind::Realm) != Unsendable::None ||
        password.find('\0') != std::string_view::npos)
        return E_INVALIDARG;
    try {
        ComPtr<IUnknown> authenticator;
        const Status made = module.Create(authenticator);
        if (!made) return made;
        // Both interfaces are asked of the one authenticator, so the writer works on the object
        // that setup configures.
        ComPtr<IAuthServerSetup> setup = authenticator.As<IAuthServerSetup>();
        ComPtr<ICredentialStoreWriter> writer = authenticator.As<ICredentialStoreWriter>();
        if (!setup || !writer) return E_NOINTERFACE;
        ComPtr<IByteBuffer> secret = MakeText(password);
        ComPtr<IByteBuffer> name = MakeText(user);
        ComPtr<IPropertySet> configuration = MakePropertySet();
        if (!secret || !name || !configuration || !PutText(configuration.Get(), names::kRealm, options.realm) ||
            !PutText(configuration.Get(), names::kDatabaseId, options.databaseId))
            return E_OUTOFMEMORY;

        // The store answers inside Put, so the exchange ends within the call.
        Status status = E_FAIL;
        // Success needs a reply: an end with S_OK but no reply becomes E_FAIL, while a failed
        // status passes through either way and a fault brings its own.
        auto state = detail::MakeExchange([&status](const detail::Exchange::End& end) {
            if (end.fault) {
                status = end.faultStatus;
            } else {
                status = end.replied || Failed(end.status) ? Status(end.status) : Status(E_FAIL);
            }
        });
        ContextParts parts;
        parts.store = options.store;
        parts.exchange = state;
        ComPtr<HostContext> context = MakeObject<HostContext>(std::move(parts));
        ComPtr<WriterReply> reply = MakeObject<WriterReply>(state);
        if (!context || !reply) return E_OUTOFMEMORY;
        // The order matters: the context carries the store and the configuration the realm, and
        // both must be in place before the credentials. Any result but S_OK from Configure skips
        // SetCredentials.
        state->Call([&] {
            setup->AttachServerContext(context->Unknown());
            const Result configured = setup->Configure(configuration.Get());
            if (configured != S_OK) return configured;
            return writer->SetCredentials(reply.Get(), name.Get(), secret.Get());
        });
        return status;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

std::string Provisioning::Problem(std::string_view user) const
{
    // The realm is looked at only when the user name has no problem, so one message comes back at
    // a time.
    std::string why = UnsendableMessage(user, SendableKind::UserName);
    return why.empty() ? UnsendableMessage(options.realm, SendableKind::Realm) : why;
}

Status Provisioning::RemoveUser(std::string_view user) const
{
    if (!options.store) return E_UNEXPECTED_CALL;
    try {
        return options.store->Remove(user);
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace zx8::host
