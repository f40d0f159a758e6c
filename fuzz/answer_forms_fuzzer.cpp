// Two readings of a client's answer that must agree: the server's own parse,
// which reads the form every client writes where it lies and falls back to
// reading pair by pair, and the general scheme-parameter parser. For any text
// the user name, GUID, nonce and response must be the same in both. This target
// links the plug-in's objects rather than loading the module, to reach the
// server's parse directly.
//
//   byte 0, bit 0: the rest is the whole answer as it stands
//           else:  five short runs are the values of the written form
//                  (username, GUID, realm, nonce, response), and bits 1-3
//                  each drop one separator blank, to sit just beside it

#include <cstdio>
#include <string>

#include "frame/interface_holder.h"
#include "fuzz_input.h"
#include "independent_host/host_context.h"
#include "interfaces/names.h"
#include "plugin/authenticator_plugin.h"
#include "require.h"
#include "support/buffer_text.h"
#include "support/plugin_buffer.h"
#include "zx8/answer_parameters.h"

using namespace zx8;

namespace {

struct Plugin {
    Plugin()
    {
        IUnknown* created = nullptr;
        zx8fuzz::Require(CreateObject<AuthenticatorPlugin>(&created) == S_OK, "the plug-in object is made");
        object.Hold(created);
        created->Release();
        InterfaceHolder<IAuthServerSetup> setup;
        setup.QueryFrom(created);
        setup.Get()->AttachServerContext(context.Unknown());
    }
    AuthenticatorPlugin* Get() { return static_cast<AuthenticatorPlugin*>(static_cast<ComponentBase*>(object.Get())); }

    independent_host::HostContext context;
    InterfaceHolder<IUnknown> object;
};

std::string TextOf(IByteBuffer* buffer)
{
    const char* text = BufferText(buffer);
    return text != nullptr ? text : "<none>";
}

std::string FromSet(IPropertySet* set, const char* name)
{
    InterfaceHolder<IByteBuffer> buffer;
    if (set->GetText(name, buffer.OutSlot()) != S_OK) return "<none>";
    return TextOf(buffer.Get());
}

std::string FromParse(AnswerParameters* parsed, const char* name)
{
    InterfaceHolder<IByteBuffer> buffer;
    if (parsed->GetText(name, buffer.OutSlot()) != S_OK) return "<none>";
    return TextOf(buffer.Get());
}

std::string WrittenForm(zx8fuzz::FuzzInput& input, uint8_t control)
{
    const char* keys[] = {"username", "GUID", "realm", "nonce", "response"};
    std::string answer = "ZX8 ";
    for (int i = 0; i < 5; ++i) {
        if (i > 0) answer += ((control >> i) & 1) != 0 && i <= 3 ? "," : ", ";
        answer += keys[i];
        answer += "=\"";
        answer += input.ShortText();
        answer += '"';
    }
    return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Plugin plugin;
    zx8fuzz::FuzzInput input(data, size);
    const uint8_t control = input.Byte();
    std::string answer;
    if ((control & 1) != 0) {
        const std::vector<uint8_t> rest = input.Rest();
        answer.assign(rest.begin(), rest.end());
    } else {
        answer = WrittenForm(input, control);
    }
    // Both read a C text: what follows a NUL is not part of the answer.
    answer.resize(std::char_traits<char>::length(answer.c_str()));

    InterfaceHolder<IByteBuffer> header;
    zx8fuzz::Require(MakeTextBuffer(answer.c_str(), header.OutSlot()) == S_OK, "the header buffer is made");
    InterfaceHolder<IPropertySet> set;
    // The server parses only an answer that starts with the scheme token, as the
    // general parser reads only such a text.
    if (plugin.Get()->ParseSchemeParameters(header.Get(), set.OutSlot()) != S_OK) return 0;

    InterfaceHolder<AnswerParameters> kept;
    AnswerParameters* parsed = AnswerParameters::Reuse(kept);
    zx8fuzz::Require(parsed != nullptr, "the answer parameters are made");
    parsed->Parse(answer.c_str(), nullptr);
    for (const char* name : {names::kUserName, names::kGuid, names::kNonce, names::kResponse}) {
        const std::string general = FromSet(set.Get(), name);
        const std::string own = FromParse(parsed, name);
        if (general != own) {
            std::fprintf(stderr, "answer: [%s]\n%s: general parser [%s], server's parse [%s]\n", answer.c_str(), name,
                         general.c_str(), own.c_str());
            zx8fuzz::Require(false, "the server's parse of an answer gives what the general parser gives");
        }
    }
    parsed->Finish();
    return 0;
}
