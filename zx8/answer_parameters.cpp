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
template <size_t N>
bool IsName(const PairView& pair, const char (&name)[N])
{
    return pair.keyLength == N - 1 && platform::CompareNoCaseN(pair.key, name, N - 1) == 0;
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
    } else {
        std::memcpy(guid.area, kGuidlessClient, sizeof kGuidlessClient);
        guid.present = true;
    }
    ForEachParameter(text, [this](const PairView& pair) {
        char* area = nullptr;
        bool* present = nullptr;
        if (IsName(pair, names::kGuid)) {
            area = guid.area, present = &guid.present;
        } else if (IsName(pair, names::kNonce)) {
            area = nonce.area, present = &nonce.present;
        } else if (IsName(pair, names::kResponse)) {
            area = response.area, present = &response.present;
        } else if (IsName(pair, names::kUserName)) {
            area = userName.area, present = &userName.present;
        } else {
            return;
        }
        std::memcpy(area, pair.value, pair.valueLength);  // every area holds a pair's value
        area[pair.valueLength] = 0;
        *present = true;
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
    const auto count = static_cast<uint32_t>(std::strlen(userName.area) + 1);
    if (held.IsSet()) {
        // Only a buffer nobody else holds may change: a host that kept the last user
        // name keeps it unchanged.
        IByteBuffer* buffer = held.Get();
        buffer->AddRef();
        if (buffer->Release() == 1 && Succeeded(buffer->Assign(bytes, count))) return;
    }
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
