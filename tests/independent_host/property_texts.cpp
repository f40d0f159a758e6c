/*
 * Copies the texts of a property set into plain strings and searches the copies by folded name.
 * ReadTexts copies each name, value and size before it releases the buffer and steps on, so the
 * result does not depend on the set afterwards.
 */
#include "independent_host/property_texts.h"

#include "independent_host/host_byte_buffer.h"

namespace independent_host {

namespace {
constexpr size_t kMostTexts = 10000;
}

TextProperties ReadTexts(zx8::IPropertySet* set)
{
    TextProperties texts;
    if (set == nullptr) return texts;
    const char* name = nullptr;
    zx8::IByteBuffer* buffer = nullptr;
    for (zx8::Result r = set->FirstText(&name, &buffer); r == zx8::S_OK; r = set->NextText(&name, &buffer)) {
        TextProperty text;
        text.name = name != nullptr ? name : "";
        text.value = BufferText(buffer);
        text.size = buffer != nullptr ? buffer->Size() : 0;
        if (buffer != nullptr) buffer->Release();
        texts.push_back(std::move(text));
        // Cleared so that a set answering S_OK without writing its outputs yields an empty text,
        // not the buffer just released.
        buffer = nullptr;
        name = nullptr;
        // Tested after the append, so at most 10001 texts are returned.
        if (texts.size() > kMostTexts) break;  // a set whose walk never ends
    }
    return texts;
}

std::string FoldName(const std::string& name)
{
    std::string folded = name;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

std::optional<std::string> FindText(const TextProperties& texts, const std::string& name)
{
    const std::string key = FoldName(name);
    // If several names fold alike, the first in iteration order wins.
    for (const TextProperty& text : texts)
        if (FoldName(text.name) == key) return text.value;
    return std::nullopt;
}

std::vector<std::string> NamesOf(const TextProperties& texts)
{
    std::vector<std::string> names;
    for (const TextProperty& text : texts) names.push_back(text.name);
    return names;
}

}  // namespace independent_host
