#include "zx8/answer_parameters.h"

#include <cstring>
#include <new>

#include "frame/platform.h"
#include "interfaces/names.h"
#include "support/plugin_buffer.h"
#include "zx8/letter_case.h"

namespace zx8 {
namespace {

// The key of a pair as one folded word, for the names kept (none longer than eight
// characters): the property set's folded names would match the same keys. A key of
// more than eight characters is no name kept, and gives zero, which no name is.
uint64_t FoldedKey(const PairView& pair, const char* end)
{
    if (pair.keyLength > 8) return 0;
    // A whole word is read where the text has eight characters from the key on, and
    // the bytes past the key are dropped; near the text's end, only the key is read.
    if (end - pair.key < 8) return FoldLettersOfWord(LowFirstWord(pair.key, pair.keyLength));
    const uint64_t word = LoadLowFirstWord(pair.key);
    const uint64_t kept = pair.keyLength == 8 ? ~uint64_t{0} : (uint64_t{1} << 8 * pair.keyLength) - 1;
    return FoldLettersOfWord(word & kept);
}

template <size_t N>
constexpr uint64_t FoldedName(const char (&name)[N])
{
    static_assert(N - 1 <= 8, "a name of one word");
    return FoldLettersOfWord(LowFirstWord(name, N - 1));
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

void AnswerParameters::Parse(const char* text, size_t length, IPreferences* preferences)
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
    const char* const end = text + length;
    ForEachParameter(text, length, [this, end](const PairView& pair) {
        const auto take = [&pair](auto& field) {
            std::memcpy(field.area, pair.value, pair.valueLength);  // every area holds a pair's value
            field.area[pair.valueLength] = 0;
            field.length = pair.valueLength;
            field.present = true;
        };
        // The length picks the names worth comparing; the folded words decide.
        constexpr uint64_t kGuidKey = FoldedName(names::kGuid), kNonceKey = FoldedName(names::kNonce);
        constexpr uint64_t kResponseKey = FoldedName(names::kResponse), kUserKey = FoldedName(names::kUserName);
        static_assert(sizeof names::kGuid == 5 && sizeof names::kNonce == 6 && sizeof names::kResponse == 9 &&
                      sizeof names::kUserName == 9);
        const uint64_t key = FoldedKey(pair, end);
        switch (pair.keyLength) {
            case 4:
                if (key == kGuidKey) take(guid);
                break;
            case 5:
                if (key == kNonceKey) take(nonce);
                break;
            case 8:
                if (key == kResponseKey) {
                    take(response);
                } else if (key == kUserKey) {
                    take(userName);
                }
                break;
            default:
                break;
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
