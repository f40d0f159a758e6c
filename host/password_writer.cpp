/*
 * Carries one password write through a freshly made authenticator: the inputs become host objects,
 * the authenticator gets its context and options, and only then the credentials. The store's
 * status arrives through the reply object, not through the return value of SetCredentials. Missing
 * objects or interfaces throw, while a refused configuration is returned as a status.
 */
#include "host/password_writer.h"

#include "host/byte_buffer.h"
#include "host/host_context.h"
#include "host/property_set.h"
#include "host/replies.h"
#include "interfaces/auth_server_setup.h"
#include "interfaces/credential_store_writer.h"

namespace zx8host {

zx8::Result WritePassword(const PluginModule& module, const PasswordWrite& write, const std::string& user,
                          std::string& password)
{
    Ref<zx8::IByteBuffer> secret = MakeText(password);
    // Wiped before the first throw below, so the caller's copy is gone on the failure paths too.
    WipeString(password);

    // Declared before the context, which may hold its address, so that it is destroyed after this
    // function's reference to the context.
    WorkQueue queue;
    ContextSettings contextSettings;
    contextSettings.queue = write.storeTiming == ReplyTiming::Deferred ? &queue : nullptr;
    contextSettings.storeMode = write.mode;
    contextSettings.realmForNewStore = write.realm;
    contextSettings.errors = write.errors;
    Ref<HostContext> context = MakeObject<HostContext>(contextSettings);
    Ref<WriterReply> reply = MakeObject<WriterReply>();
    Ref<zx8::IByteBuffer> name = MakeText(user);
    Ref<zx8::IPropertySet> options = MakePropertySet();
    if (!secret || !context || !reply || !name || !options || !PutText(options.Get(), "Realm", write.realm) ||
        !PutText(options.Get(), "DatabaseID", write.store.string()))
        throw std::bad_alloc();

    Ref<zx8::IUnknown> authenticator = module.Create();
    Ref<zx8::IAuthServerSetup> setup = Query<zx8::IAuthServerSetup>(authenticator.Get());
    Ref<zx8::ICredentialStoreWriter> writer = Query<zx8::ICredentialStoreWriter>(authenticator.Get());
    if (!setup || !writer) throw PluginError("the plug-in's authenticator has no credential store writer");
    setup->AttachServerContext(context->Unknown());
    const zx8::Result configured = setup->Configure(options.Get());
    if (configured != zx8::S_OK) return configured;

    const zx8::Result accepted = writer->SetCredentials(reply.Get(), name.Get(), secret.Get());
    secret.Reset();
    // Deferred store work runs here, on the calling thread; with Inline timing the context never
    // got the queue.
    queue.RunAll();
    // Without exactly one reply there is no status to trust: a failure from SetCredentials is
    // passed on, and a success becomes E_FAIL.
    if (reply->calls != 1) return zx8::Failed(accepted) ? accepted : zx8::E_FAIL;
    return reply->status;
}

}  // namespace zx8host
