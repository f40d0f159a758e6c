// Parsing ZX8 header values into property sets.

#include <cstdint>
#include <cstring>
#include <new>

#include "frame/platform.h"
#include "interfaces/guid_preference.h"
#include "support/buffer_text.h"
#include "support/plugin_buffer.h"
#include "support/plugin_property_set.h"
#include "zx8/header_parser.h"

namespace zx8 {
namespace {

// Byte i of the GUID from the pair (first, second). The lower part is not masked: a
// first character outside its sixteen letters reaches the upper bits too.
inline char DescrambledByte(const char* text, size_t i)
{
    const uint8_t first = static_cast<uint8_t>(text[2 * i]);
    const uint8_t second = static_cast<uint8_t>(text[2 * i + 1]);
    const uint8_t index = static_cast<uint8_t>(i);
    const uint8_t upper = static_cast<uint8_t>(((second - kGuidSecondOffset) ^ (index ^ kGuidUpperPosition)) << 4);
    const uint8_t lower = static_cast<uint8_t>((first - kGuidFirstOffset) ^ ((index ^ kGuidLowerPosition) & 15));
    return static_cast<char>(upper | lower);
}

// Seeds the set's GUID: the descrambled preference (on the stack when it fits, as
// nearly every GUID does), else the literal.
void SeedGuid(IPreferences* preferences, IPropertySet* set)
{
    InterfaceHolder<IByteBuffer> preference;
    InterfaceHolder<IByteBuffer> guidText;
    const char* scrambled = nullptr;
    if (ReadGuidPreference(preferences, preference, &scrambled)) {
        char area[kPairArea];
        size_t length = 0;
        if (DescrambleGuidInto(scrambled, area, sizeof area, &length)) {
            MakeTextBuffer(area, guidText.OutSlot());
        } else {
            char* guid = DescrambleGuid(scrambled);
            if (guid != nullptr) MakeTextBuffer(guid, guidText.OutSlot());
            delete[] guid;
        }
    } else {
        MakeTextBuffer(kGuidlessClient, guidText.OutSlot());
    }
    if (guidText.IsSet()) set->SetText(names::kGuid, guidText.Get());
}

}  // namespace

bool HasSchemeToken(const char* text)
{
    return text != nullptr && SameLettersN(text, names::kScheme, kSchemeTokenLength);
}

int ParseNextPair(const char** position, char* key, char* value)
{
    PairView pair;
    if (!ReadPair(position, *position + std::strlen(*position), &pair)) return 0;
    std::memcpy(key, pair.key, pair.keyLength);
    key[pair.keyLength] = 0;
    std::memcpy(value, pair.value, pair.valueLength);
    value[pair.valueLength] = 0;
    return 1;
}

bool ReadGuidPreference(IPreferences* preferences, InterfaceHolder<IByteBuffer>& holder, const char** scrambled)
{
    holder.Reset();
    *scrambled = nullptr;
    if (preferences == nullptr || preferences->ReadPreference(kGuidPreferenceName, holder.OutSlot()) != S_OK)
        return false;
    *scrambled = BufferText(holder.Get());
    return true;
}

char* DescrambleGuid(const char* text)
{
    if (text == nullptr) return nullptr;
    const size_t pairs = std::strlen(text) / 2;
    char* guid = new (std::nothrow) char[pairs + 1];
    if (guid == nullptr) return nullptr;
    for (size_t i = 0; i < pairs; ++i) guid[i] = DescrambledByte(text, i);
    guid[pairs] = 0;
    return guid;
}

bool DescrambleGuidInto(const char* text, char* out, size_t room, size_t* length)
{
    if (text == nullptr || room == 0) return false;
    // Pair by pair up to the first zero byte, which ends the text, or the end of the pairs.
    size_t i = 0;
    for (; text[2 * i] != 0 && text[2 * i + 1] != 0; ++i) {
        const char byte = DescrambledByte(text, i);
        if (byte == 0) break;
        if (i + 1 >= room) return false;  // no room for this byte and a NUL
        out[i] = byte;
    }
    out[i] = 0;
    *length = i;
    return true;
}

Result ParseSchemeText(IPreferences* preferences, IByteBuffer* header, IPropertySet** out)
{
    size_t length = 0;
    const char* text = BufferText(header, &length);
    if (!HasSchemeToken(text)) return E_FAIL;
    if (out == nullptr) return E_POINTER;
    PropertySet* created = new (std::nothrow) PropertySet();
    if (created == nullptr) {
        *out = nullptr;
        return E_OUTOFMEMORY;
    }
    created->AddRef();
    *out = created;
    IPropertySet* set = created;

    // The GUID is seeded first, so a GUID parameter in the text replaces it.
    SeedGuid(preferences, set);
    ForEachParameter(text, length, [set](const PairView& pair) {
        char key[kPairArea];
        std::memcpy(key, pair.key, pair.keyLength);
        key[pair.keyLength] = 0;
        // The value and its NUL, in a buffer of their exact size.
        InterfaceHolder<IByteBuffer> value;
        value.Hold(ByteBuffer::Zeroed(static_cast<uint32_t>(pair.valueLength + 1)));
        if (value.IsEmpty()) return;
        std::memcpy(value.Get()->Data(), pair.value, pair.valueLength);
        set->SetText(key, value.Get());
    });
    return S_OK;
}

}  // namespace zx8
