#include "zx8/answer_parameters.h"

#include <cstring>
#include <new>

#include "frame/platform.h"
#include "interfaces/names.h"
#include "support/plugin_buffer.h"

namespace zx8 {
namespace {

// Whether the pair's key is the name without regard to letter case, as the property
// set's folded names would match. The length picks the names worth comparing.
// Every character is compared, without an exit at the first difference: with the
// name's length known, the loop unrolls and the name's folded letters are constants.
template <size_t N>
bool IsName(const PairView& pair, const char (&name)[N])
{
    if (pair.keyLength != N - 1) return false;
    unsigned difference = 0;
    for (size_t i = 0; i + 1 < N; ++i)
        difference |= static_cast<unsigned char>(FoldLetter(pair.key[i]) ^ FoldLetter(name[i]));
    return difference == 0;
}

}  // namespace

AnswerParameters* AnswerParameters::Reuse(InterfaceHolder<AnswerParameters>& holder)
{
    // Never handed out, so only the thread in the authenticator touches the count.
    AnswerParameters* kept = holder.Get();
    if (kept != nullptr && kept->References() == 1) return kept;
    AnswerParameters* made = new (std::nothrow) AnswerParameters();
    holder.Hold(made);
    return made;
}

void AnswerParameters::Finish()
{
    pending = false;
    guid.present = userName.present = nonce.present = response.present = false;
}

void AnswerParameters::Parse(const char* text, IPreferences* preferences)
{
    Finish();
    // The GUID is seeded first, so a GUID parameter in the text replaces it.
    InterfaceHolder<IByteBuffer> preference;
    const char* scrambled = nullptr;
    if (ReadGuidPreference(preferences, preference, &scrambled)) {
        size_t length = 0;
        guid.present = DescrambleGuidInto(scrambled, guid.area, sizeof guid.area, &length);
        guid.length = length;
    } else {
        std::memcpy(guid.area, kGuidlessClient, sizeof kGuidlessClient);
        guid.length = sizeof kGuidlessClient - 1;
        guid.present = true;
    }
    ForEachParameter(text, [this](const PairView& pair) {
        const auto take = [&pair](auto& field) {
            std::memcpy(field.area, pair.value, pair.valueLength);  // every area holds a pair's value
            field.area[pair.valueLength] = 0;
            field.length = pair.valueLength;
            field.present = true;
        };
        if (IsName(pair, names::kGuid)) {
            take(guid);
        } else if (IsName(pair, names::kNonce)) {
            take(nonce);
        } else if (IsName(pair, names::kResponse)) {
            take(response);
        } else if (IsName(pair, names::kUserName)) {
            take(userName);
        }
    });
    pending = true;
}

void AnswerParameters::UserNameBuffer(InterfaceHolder<IByteBuffer>& held) const
{
    if (!userName.present) {
        held.Reset();
        return;
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(userName.area);
    const auto count = static_cast<uint32_t>(userName.length + 1);
    // Only a buffer nobody else holds may change, and the plug-in's buffers see to it
    // themselves: Assign refuses while shared, so a host that kept the last user name
    // keeps it unchanged.
    if (held.IsSet() && Succeeded(held.Get()->Assign(bytes, count))) return;
    held.Reset();
    // Room for any user name, so that the next answer can be written into it.
    ByteBuffer* made = ByteBuffer::WithRoom(kPairArea);
    if (made == nullptr) return;
    held.Hold(made);
    made->Assign(bytes, count);
}

Result AnswerParameters::GetText(const char* name, IByteBuffer** text)
{
    if (name == nullptr) return E_UNEXPECTED_CALL;
    if (text == nullptr) return E_POINTER;
    const char* value = nullptr;
    if (platform::CompareNoCase(name, names::kUserName) == 0) {
        value = UserName();
    } else if (platform::CompareNoCase(name, names::kGuid) == 0) {
        value = GuidText();
    } else if (platform::CompareNoCase(name, names::kNonce) == 0) {
        value = Nonce();
    } else if (platform::CompareNoCase(name, names::kResponse) == 0) {
        value = Response();
    }
    if (value == nullptr) return E_FAIL;
    return MakeTextBuffer(value, text);
}

}  // namespace zx8
