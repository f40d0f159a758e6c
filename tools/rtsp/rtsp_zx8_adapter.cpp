/*
 * Wraps the host kit's client facade for the RTSP player: a challenge string goes in, and a small
 * reply, a yes or no, or a realm string comes out.
 */
#include "tools/rtsp/rtsp_zx8_adapter.h"

#include "host/status.h"
#include "tools/auth/scheme_parameters.h"

namespace zx8tool::rtsp {

Zx8Answerer::Zx8Answerer(const zx8::host::Module& module, AnswererSettings settings)
    : module(module), settings(std::move(settings))
{
}

ClientReply Zx8Answerer::Answer(const std::string& challenge) const
{
    // A client object per answer: players may answer on several threads at once.
    const zx8::host::Client client(module, zx8::host::ClientOptions{settings.preferences});
    const zx8::host::ClientAnswer answer = client.Answer(challenge, zx8::host::CredentialsCallback(settings.prompter));
    ClientReply reply;
    reply.authorization = answer.authorization;
    // Taken from the status code, so that giving no credentials can be told from an answer that
    // failed for another reason.
    reply.cancelled = answer.status.Code() == zx8::host::kPromptCancelled;
    reply.note = answer.detail;
    return reply;
}

bool IsZx8Value(const std::string& value) { return IsZx8(value); }

std::string RealmOf(const std::string& challenge)
{
    const std::optional<SchemeParameters> parameters = ParseSchemeParameters(challenge);
    return parameters ? parameters->Find("realm").value_or("") : "";
}

}  // namespace zx8tool::rtsp
