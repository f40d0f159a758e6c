// The client path with a fuzzed WWW-Authenticate header: HandleChallenge parses
// it into a prompt, the host's user interface answers, and CredentialsReady
// writes the Authorization header. Control bytes come first.
//
//   byte 0, bit 0: the header buffer carries no terminating NUL
//           bit 1: the user answers later instead of inside the prompt
//           bit 2: the user cancels the prompt
//           bit 3: the answer leaves the user name out
//           bit 4: the request offers no IRequestContext
//           bit 5: a second challenge follows on the same object
//           bit 6: no host context, so no GUID preference is read
//   then, each preceded by its length byte: the raw GUID preference (none when
//   empty), the user name, the password; the rest: the header bytes

#include "fuzz_input.h"
#include "independent_host/all.h"
#include "interfaces/all.h"
#include "require.h"

using namespace zx8;
using namespace independent_host;

namespace {

void CheckAnswers(const HostRequest& request)
{
    for (const HostRequest::Stored& stored : request.StoredRequestHeaders()) {
        if (stored.set == nullptr) continue;
        zx8fuzz::Require(stored.texts.size() == 1, "a header set of more than the answer");
        const TextProperty& answer = stored.texts.front();
        zx8fuzz::Require(answer.name == "Authorization", "a header set without the answer");
        zx8fuzz::Require(answer.size == 1024 && answer.value.size() <= 1023, "an answer that overran its buffer");
        zx8fuzz::Require(answer.value.rfind("ZX8 ", 0) == 0, "an answer without the scheme");
        zx8fuzz::Require(answer.value.back() == '"', "an answer cut short");
        // What a server following the description reads: the pairs written, whole.
        zx8fuzz::Require(StaysOneLine(answer.value), "an answer that breaks the header line");
        bool stopped = true;
        const std::optional<DescribedPairs> pairs = ReadAsDescribed(answer.value, &stopped);
        zx8fuzz::Require(pairs && !stopped, "an answer a peer cannot read to its end");
        std::string keys;
        for (const auto& pair : *pairs) keys += pair.first + " ";
        zx8fuzz::Require(keys == "username GUID realm nonce response " || keys == "GUID realm nonce response " ||
                             keys == "username GUID nonce response " || keys == "GUID nonce response ",
                         "an answer whose pairs a peer reads differently");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    zx8fuzz::Require(SharedModule().Loaded(), "the module did not load");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zx8fuzz::FuzzInput input(data, size);
    const uint8_t flags = input.Byte();
    const std::vector<uint8_t> preference = input.ShortBytes();
    const std::string user = input.ShortText();
    const std::string password = input.ShortText();
    std::vector<uint8_t> header = input.Rest();
    if ((flags & 1) == 0) header.push_back(0);

    HostByteBuffer headerBuffer(header);  // first: the request's header set holds it
    HostContext context;
    HostRequest request;
    ClientReply reply;
    if (!preference.empty()) context.SetPreferenceBytes("Rotuma", preference);
    reply.userName = user;
    reply.password = password;
    if ((flags & 2) != 0) reply.promptTiming = ReplyTiming::Later;
    if ((flags & 4) != 0) reply.promptStatus = E_FAIL;
    if ((flags & 8) != 0) reply.leaveOut.push_back("UserName");
    if ((flags & 16) != 0) request.Withhold(IRequestContext::kIid);
    request.ResponseHeaders().SetText("WWW-Authenticate", &headerBuffer);
    {
        PluginObject plugin;
        zx8fuzz::Require(plugin.IsSet(), "no authenticator");
        if ((flags & 64) == 0) plugin.As<IAuthServerSetup>()->AttachServerContext(context.Unknown());
        Ref<IAuthClientExchange> exchange = plugin.As<IAuthClientExchange>();
        const int challenges = (flags & 32) != 0 ? 2 : 1;
        for (int i = 0; i < challenges; ++i) {
            exchange->HandleChallenge(&reply, &request);
            reply.AnswerPending();
        }
        zx8fuzz::Require(reply.Completions().size() <= static_cast<size_t>(challenges), "a challenge ended twice");
        CheckAnswers(request);
    }
    zx8fuzz::Require(reply.Balanced() && context.Balanced(), "a host object still held");
    zx8fuzz::Require(request.Refs() == 0 && request.OverReleases() == 0, "the request still held");
    return 0;
}
