#include "host/property_set.h"

#include "host/byte_buffer.h"

namespace zx8host {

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
void Give(const Ref<zx8::IByteBuffer>& value, zx8::IByteBuffer** out) { *out = Ref(value).Detach(); }

}  // namespace

template <typename Value, typename Out>
zx8::Result HostPropertySet::Set(Family<Value>& family, const char* name, Value value) noexcept
{
    if (name == nullptr) return zx8::E_POINTER;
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
        return zx8::E_OUTOFMEMORY;
    }
    return zx8::S_OK;
}

template <typename Value, typename Out>
zx8::Result HostPropertySet::Get(Family<Value>& family, const char* name, Out* out) noexcept
{
    if (name == nullptr || out == nullptr) return zx8::E_POINTER;
    try {
        auto found = family.entries.find(Fold(name));
        if (found == family.entries.end()) return zx8::E_FAIL;
        Give(found->second.value, out);
    } catch (...) {
        return zx8::E_OUTOFMEMORY;
    }
    return zx8::S_OK;
}

template <typename Value, typename Out>
zx8::Result HostPropertySet::Step(Family<Value>& family, bool first, const char** name, Out* out) noexcept
{
    if (name == nullptr || out == nullptr) return zx8::E_POINTER;
    if (first) family.cursor = family.entries.begin();
    if (family.cursor == family.entries.end()) return zx8::E_FAIL;
    *name = family.cursor->second.name.c_str();
    Give(family.cursor->second.value, out);
    ++family.cursor;
    return zx8::S_OK;
}

zx8::Result HostPropertySet::SetNumber(const char* name, int32_t number) noexcept
{
    return Set<int32_t, int32_t>(numbers, name, number);
}
zx8::Result HostPropertySet::GetNumber(const char* name, int32_t* number) noexcept
{
    return Get<int32_t, int32_t>(numbers, name, number);
}
zx8::Result HostPropertySet::FirstNumber(const char** name, int32_t* number) noexcept
{
    return Step<int32_t, int32_t>(numbers, true, name, number);
}
zx8::Result HostPropertySet::NextNumber(const char** name, int32_t* number) noexcept
{
    return Step<int32_t, int32_t>(numbers, false, name, number);
}

zx8::Result HostPropertySet::SetBytes(const char* name, zx8::IByteBuffer* buffer) noexcept
{
    if (buffer == nullptr) return zx8::E_UNEXPECTED_CALL;
    return Set<Ref<zx8::IByteBuffer>, zx8::IByteBuffer*>(buffers, name, Ref<zx8::IByteBuffer>::Borrow(buffer));
}
zx8::Result HostPropertySet::GetBytes(const char* name, zx8::IByteBuffer** buffer) noexcept
{
    return Get<Ref<zx8::IByteBuffer>, zx8::IByteBuffer*>(buffers, name, buffer);
}
zx8::Result HostPropertySet::FirstBytes(const char** name, zx8::IByteBuffer** buffer) noexcept
{
    return Step<Ref<zx8::IByteBuffer>, zx8::IByteBuffer*>(buffers, true, name, buffer);
}
zx8::Result HostPropertySet::NextBytes(const char** name, zx8::IByteBuffer** buffer) noexcept
{
    return Step<Ref<zx8::IByteBuffer>, zx8::IByteBuffer*>(buffers, false, name, buffer);
}

zx8::Result HostPropertySet::SetText(const char* name, zx8::IByteBuffer* text) noexcept
{
    if (text == nullptr) return zx8::E_UNEXPECTED_CALL;
    return Set<Ref<zx8::IByteBuffer>, zx8::IByteBuffer*>(texts, name, Ref<zx8::IByteBuffer>::Borrow(text));
}
zx8::Result HostPropertySet::GetText(const char* name, zx8::IByteBuffer** text) noexcept
{
    return Get<Ref<zx8::IByteBuffer>, zx8::IByteBuffer*>(texts, name, text);
}
zx8::Result HostPropertySet::FirstText(const char** name, zx8::IByteBuffer** text) noexcept
{
    return Step<Ref<zx8::IByteBuffer>, zx8::IByteBuffer*>(texts, true, name, text);
}
zx8::Result HostPropertySet::NextText(const char** name, zx8::IByteBuffer** text) noexcept
{
    return Step<Ref<zx8::IByteBuffer>, zx8::IByteBuffer*>(texts, false, name, text);
}

Ref<zx8::IPropertySet> MakePropertySet() { return MakeObject<HostPropertySet>(); }

bool PutText(zx8::IPropertySet* set, const char* name, std::string_view text)
{
    Ref<zx8::IByteBuffer> buffer = MakeText(text);
    return set != nullptr && buffer && set->SetText(name, buffer.Get()) == zx8::S_OK;
}

std::optional<std::string> FindText(zx8::IPropertySet* set, const char* name)
{
    if (set == nullptr) return std::nullopt;
    Ref<zx8::IByteBuffer> buffer;
    if (set->GetText(name, buffer.OutSlot()) != zx8::S_OK || !buffer) return std::nullopt;
    return TextOf(buffer.Get());
}

}  // namespace zx8host
