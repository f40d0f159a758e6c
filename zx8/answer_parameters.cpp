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

AnswerParameters* AnswerParameters::MakeInto(InterfaceHolder<AnswerParameters>& holder)
{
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
    if (!ReadWrittenForm(text, length)) ReadAnyForm(text, length);
    pending = true;
}

template <size_t Room>
void AnswerParameters::Take(Field<Room>& field, const char* value, size_t valueLength, const char* end)
{
    static_assert(Room >= kPairArea && kPairArea >= 32, "every area holds a pair's value, and 32 bytes");
    // Most values (a nonce, a GUID, the response) have at most 32 characters: copied
    // as 32 bytes, in two moves instead of a call, where the text has them from the
    // value on. The bytes past the value are the text's own and stay behind the NUL.
    if (valueLength <= 32 && end - value >= 32) {
        std::memcpy(field.area, value, 32);
    } else {
        std::memcpy(field.area, value, valueLength);
    }
    field.area[valueLength] = 0;
    field.length = valueLength;
    field.present = true;
}

namespace {

// One piece of the written form at `at` (the closing quote of the value before it
// included), then the value it opens, up to its closing quote: false unless both are
// there. The piece's length is a constant, so its comparison is a few loads.
template <size_t N>
inline bool ReadPiece(const char*& at, const char* end, const char (&piece)[N], PairView& value)
{
    constexpr size_t kLength = N - 1;
    if (static_cast<size_t>(end - at) < kLength || std::memcmp(at, piece, kLength) != 0) return false;
    at += kLength;
    const char* close = FindByte(at, end, '"');
    if (close == nullptr || static_cast<size_t>(close - at) >= kPairArea) return false;
    value.value = at;
    value.valueLength = static_cast<size_t>(close - at);
    at = close;
    return true;
}

}  // namespace

bool AnswerParameters::ReadWrittenForm(const char* text, size_t length)
{
    const char* const end = text + length;
    const char* at = text + kSchemeTokenLength;
    PairView user{}, guidPair{}, realm{}, noncePair{}, responsePair{};
    if (!ReadPiece(at, end, " username=\"", user) || !ReadPiece(at, end, "\", GUID=\"", guidPair) ||
        !ReadPiece(at, end, "\", realm=\"", realm) || !ReadPiece(at, end, "\", nonce=\"", noncePair) ||
        !ReadPiece(at, end, "\", response=\"", responsePair) || end - at != 1)  // only the last quote is left
        return false;
    Take(userName, user.value, user.valueLength, end);
    Take(guid, guidPair.value, guidPair.valueLength, end);
    Take(nonce, noncePair.value, noncePair.valueLength, end);
    Take(response, responsePair.value, responsePair.valueLength, end);
    return true;
}

void AnswerParameters::ReadAnyForm(const char* text, size_t length)
{
    const char* const end = text + length;
    ForEachParameter(text, length, [this, end](const PairView& pair) {
        // The length picks the names worth comparing; the folded words decide.
        constexpr uint64_t kGuidKey = FoldedName(names::kGuid), kNonceKey = FoldedName(names::kNonce);
        constexpr uint64_t kResponseKey = FoldedName(names::kResponse), kUserKey = FoldedName(names::kUserName);
        static_assert(sizeof names::kGuid == 5 && sizeof names::kNonce == 6 && sizeof names::kResponse == 9 &&
                      sizeof names::kUserName == 9);
        const uint64_t key = FoldedKey(pair, end);
        switch (pair.keyLength) {
            case 4:
                if (key == kGuidKey) Take(guid, pair.value, pair.valueLength, end);
                break;
            case 5:
                if (key == kNonceKey) Take(nonce, pair.value, pair.valueLength, end);
                break;
            case 8:
                if (key == kResponseKey) {
                    Take(response, pair.value, pair.valueLength, end);
                } else if (key == kUserKey) {
                    Take(userName, pair.value, pair.valueLength, end);
                }
                break;
            default:
                break;
        }
    });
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
