/*
 * Runs one challenge exchange to its end on the calling thread. The context, request and reply
 * objects are handed to a new authenticator, queued replies are drained, and what the reply and
 * request then hold becomes the ClientAnswer. Setup failures throw, while a failed exchange is
 * returned as a status and a note.
 */
#include "host/client_session.h"

#include "host/host_context.h"
#include "host/property_set.h"
#include "interfaces/auth_client_exchange.h"
#include "interfaces/auth_server_setup.h"

namespace zx8host {

ClientAnswer AnswerChallenge(const PluginModule& module, const ClientSettings& settings,
                             const HeaderList& responseHeaders)
{
    WorkQueue queue;
    // Only Deferred lends the queue to the reply; otherwise nothing can reach it and RunAll has no
    // work.
    WorkQueue* replies = settings.promptTiming == ReplyTiming::Deferred ? &queue : nullptr;
    ContextSettings contextSettings;
    contextSettings.preferences = settings.preferences;
    Ref<HostContext> context = MakeObject<HostContext>(contextSettings);
    Ref<HostRequest> request = MakeObject<HostRequest>(HeaderList{}, responseHeaders);
    Ref<ClientReply> reply = MakeObject<ClientReply>(settings.prompter, replies);
    if (!context || !request || !reply) throw std::bad_alloc();

    Ref<zx8::IUnknown> authenticator = module.Create();
    Ref<zx8::IAuthServerSetup> setup = Query<zx8::IAuthServerSetup>(authenticator.Get());
    Ref<zx8::IAuthClientExchange> exchange = Query<zx8::IAuthClientExchange>(authenticator.Get());
    if (!setup || !exchange) throw PluginError("the plug-in's authenticator has no client side");
    // Attached as a server context too: that is how the plug-in finds the GUID preference.
    setup->AttachServerContext(context->Unknown());

    ClientAnswer answer;
    const zx8::Result handled = exchange->HandleChallenge(reply.Get(), request.Get());
    // Deferred replies run here, so the counts and status below must not be read earlier.
    queue.RunAll();
    answer.prompts = reply->prompts;
    // Zero calls and repeated calls both count as unfinished. If HandleChallenge succeeded but
    // calls is 0, the status becomes E_FAIL, so success is not reported.
    if (reply->calls != 1) {
        answer.status = zx8::Failed(handled) ? handled : zx8::E_FAIL;
        answer.note = "the plug-in did not finish the challenge";
        return answer;
    }
    answer.status = reply->status;
    answer.authorization = FindText(request->RequestHeaders(), "Authorization").value_or("");
    if (answer.authorization.empty()) {
        if (answer.status == kPromptCancelled) {
            answer.note = "no password was given";
        } else if (reply->prompts == 0) {
            answer.note = "the plug-in did not take the challenge";
        } else {
            answer.note = "the plug-in wrote no answer";
        }
    }
    return answer;
}

}  // namespace zx8host
