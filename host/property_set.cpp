#include "host/property_set.h"

#include "host/byte_buffer.h"

namespace zx8::host {

namespace {

std::string Fold(const char* name)
{
    std::string key(name);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

void Give(int32_t value, int32_t* out) { *out = value; }
void Give(const ComPtr<IByteBuffer>& value, IByteBuffer** out) { value.CopyTo(out); }

}  // namespace

template <typename Value, typename Out>
Result PropertySet::Set(Family<Value>& family, const char* name, Value value) noexcept
{
    if (name == nullptr) return E_POINTER;
    try {
        // Copied before anything is replaced: the name may point into the entry it replaces.
        std::string written(name);
        std::string key = Fold(name);
        auto found = family.entries.find(key);
        if (found != family.entries.end()) {
            found->second.value = std::move(value);
            found->second.name.swap(written);
        } else {
            family.entries.emplace(std::move(key), typename Family<Value>::Entry{std::move(written), std::move(value)});
        }
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

template <typename Value, typename Out>
Result PropertySet::Get(Family<Value>& family, const char* name, Out* out) noexcept
{
    if (name == nullptr || out == nullptr) return E_POINTER;
    try {
        auto found = family.entries.find(Fold(name));
        if (found == family.entries.end()) return E_FAIL;
        Give(found->second.value, out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

template <typename Value, typename Out>
Result PropertySet::Step(Family<Value>& family, bool first, const char** name, Out* out) noexcept
{
    if (name == nullptr || out == nullptr) return E_POINTER;
    if (first) family.cursor = family.entries.begin();
    if (family.cursor == family.entries.end()) return E_FAIL;
    *name = family.cursor->second.name.c_str();
    Give(family.cursor->second.value, out);
    ++family.cursor;
    return S_OK;
}

Result PropertySet::SetNumber(const char* name, int32_t number) noexcept
{
    return Set<int32_t, int32_t>(numbers, name, number);
}
Result PropertySet::GetNumber(const char* name, int32_t* number) noexcept
{
    return Get<int32_t, int32_t>(numbers, name, number);
}
Result PropertySet::FirstNumber(const char** name, int32_t* number) noexcept
{
    return Step<int32_t, int32_t>(numbers, true, name, number);
}
Result PropertySet::NextNumber(const char** name, int32_t* number) noexcept
{
    return Step<int32_t, int32_t>(numbers, false, name, number);
}

Result PropertySet::SetBytes(const char* name, IByteBuffer* buffer) noexcept
{
    if (buffer == nullptr) return E_UNEXPECTED_CALL;
    return Set<ComPtr<IByteBuffer>, IByteBuffer*>(buffers, name, ComPtr<IByteBuffer>::Copy(buffer));
}
Result PropertySet::GetBytes(const char* name, IByteBuffer** buffer) noexcept
{
    return Get<ComPtr<IByteBuffer>, IByteBuffer*>(buffers, name, buffer);
}
Result PropertySet::FirstBytes(const char** name, IByteBuffer** buffer) noexcept
{
    return Step<ComPtr<IByteBuffer>, IByteBuffer*>(buffers, true, name, buffer);
}
Result PropertySet::NextBytes(const char** name, IByteBuffer** buffer) noexcept
{
    return Step<ComPtr<IByteBuffer>, IByteBuffer*>(buffers, false, name, buffer);
}

Result PropertySet::SetText(const char* name, IByteBuffer* text) noexcept
{
    if (text == nullptr) return E_UNEXPECTED_CALL;
    return Set<ComPtr<IByteBuffer>, IByteBuffer*>(texts, name, ComPtr<IByteBuffer>::Copy(text));
}
Result PropertySet::GetText(const char* name, IByteBuffer** text) noexcept
{
    return Get<ComPtr<IByteBuffer>, IByteBuffer*>(texts, name, text);
}
Result PropertySet::FirstText(const char** name, IByteBuffer** text) noexcept
{
    return Step<ComPtr<IByteBuffer>, IByteBuffer*>(texts, true, name, text);
}
Result PropertySet::NextText(const char** name, IByteBuffer** text) noexcept
{
    return Step<ComPtr<IByteBuffer>, IByteBuffer*>(texts, false, name, text);
}

ComPtr<IPropertySet> MakePropertySet() { return MakeObject<PropertySet>(); }

bool PutText(IPropertySet* set, const char* name, std::string_view text)
{
    ComPtr<IByteBuffer> buffer = MakeText(text);
    return set != nullptr && buffer && set->SetText(name, buffer.Get()) == S_OK;
}

std::optional<std::string> ReadText(IPropertySet* set, const char* name)
{
    if (set == nullptr) return std::nullopt;
    ComPtr<IByteBuffer> buffer;
    if (set->GetText(name, buffer.Put()) != S_OK || !buffer) return std::nullopt;
    return TextOf(buffer.Get());
}

}  // namespace zx8::host
