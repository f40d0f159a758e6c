// Parsing ZX8 header values into property sets.

#include <cstring>
#include <new>

#include "frame/authenticator_plugin.h"
#include "frame/platform.h"
#include "interfaces/guid_preference.h"
#include "support/buffer_text.h"
#include "support/byte_buffer.h"
#include "support/property_set.h"
#include "zx8/header_format.h"

namespace zx8 {
namespace {

// The C locale's isspace, without depending on the process's locale.
inline bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool HasSchemeToken(const char* text)
{
    return text != nullptr && platform::CompareNoCaseN(text, kSchemeToken, kSchemeTokenLength) == 0;
}

int ParseNextPair(const char** position, char* key, char* value)
{
    const char* start = *position;
    const char* equals = std::strchr(start, '=');
    if (equals == nullptr) return 0;
    const char* keyEnd = equals;
    while (keyEnd > start && IsBlank(keyEnd[-1])) --keyEnd;
    const size_t keyLength = static_cast<size_t>(keyEnd - start);
    if (keyLength == 0 || keyLength >= kPairArea) return 0;

    const char* open = std::strchr(equals + 1, '"');
    if (open == nullptr) return 0;
    const char* close = std::strchr(open + 1, '"');
    if (close == nullptr) return 0;
    const size_t valueLength = static_cast<size_t>(close - open - 1);
    if (valueLength >= kPairArea) return 0;

    std::memcpy(key, start, keyLength);
    key[keyLength] = 0;
    std::memcpy(value, open + 1, valueLength);
    value[valueLength] = 0;
    *position = close + 1;
    return 1;
}

char* DescrambleGuid(const char* text)
{
    if (text == nullptr) return nullptr;
    const size_t pairs = std::strlen(text) / 2;
    char* guid = new (std::nothrow) char[pairs + 1];
    if (guid == nullptr) return nullptr;
    std::memset(guid, 0, pairs + 1);
    for (size_t i = 0; i < pairs; ++i) {
        const uint8_t first = static_cast<uint8_t>(text[2 * i]);
        const uint8_t second = static_cast<uint8_t>(text[2 * i + 1]);
        const uint8_t index = static_cast<uint8_t>(i);
        const uint8_t upper = static_cast<uint8_t>(((second - kGuidSecondOffset) ^ (index ^ kGuidUpperPosition)) << 4);
        // Not masked: a first character outside its sixteen letters reaches the upper bits too.
        const uint8_t lower = static_cast<uint8_t>((first - kGuidFirstOffset) ^ ((index ^ kGuidLowerPosition) & 15));
        guid[i] = static_cast<char>(upper | lower);
    }
    return guid;
}

Result AuthenticatorPlugin::ParseSchemeParameters(IByteBuffer* header, IPropertySet** out)
{
    const char* text = BufferText(header);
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
    InterfaceHolder<IByteBuffer> guidText;
    InterfaceHolder<IByteBuffer> preference;
    if (preferences != nullptr && preferences->ReadPreference(kGuidPreferenceName, preference.OutSlot()) == S_OK) {
        char* guid = DescrambleGuid(BufferText(preference.Get()));
        if (guid != nullptr) MakeTextBuffer(guid, guidText.OutSlot());
        delete[] guid;
    } else {
        MakeTextBuffer(kGuidlessClient, guidText.OutSlot());
    }
    if (guidText.IsSet()) set->SetText("GUID", guidText.Get());

    char key[kPairArea];
    char value[kPairArea];
    const char* position = text + kSchemeTokenLength;
    for (;;) {
        while (IsBlank(*position) || *position == ',') ++position;
        if (*position == 0) break;
        if (ParseNextPair(&position, key, value) == 0) break;
        InterfaceHolder<IByteBuffer> valueText;
        MakeBuffer(reinterpret_cast<const uint8_t*>(value), static_cast<int32_t>(std::strlen(value) + 1),
                   valueText.OutSlot());
        if (valueText.IsSet()) set->SetText(key, valueText.Get());
    }
    return S_OK;
}

}  // namespace zx8
