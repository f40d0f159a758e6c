/*
 * Holds numbers, buffers and texts in three flat lists served by the same templates: Set, Get and
 * Step do the work, and the public methods pick the list. Lookup is a linear search that ignores
 * ASCII case. Entries are in use up to a count, so Clear lowers the count and later names refill
 * the old entries. Each list has one iteration cursor, shared by everyone who walks it. PutText
 * and ReadText wrap the interface for callers with plain strings.
 */
#include "host/property_set.h"

#include "host/byte_buffer.h"

namespace zx8::host {

namespace {

// Works on bytes without the locale: 'Q' (81) becomes 81 - 65 + 97 = 113, 'q', and bytes outside A
// to Z, UTF-8 ones included, pass unchanged.
constexpr char Fold(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The overload is picked by the stored type, which lets Get and Step be written once for numbers
// and buffers.
void Give(int32_t value, int32_t* out) noexcept { *out = value; }
void Give(const ComPtr<IByteBuffer>& value, IByteBuffer** out) noexcept { value.CopyTo(out); }

}  // namespace

bool SameName(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size()) return false;
    // Names are mostly written alike: equal bytes settle it without folding.
    if (a == b) return true;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) return false;
    }
    return true;
}

template <typename Value>
typename PropertySet::Family<Value>::Entry* PropertySet::Family<Value>::Find(std::string_view name) noexcept
{
    for (size_t i = 0; i < used; ++i) {
        if (SameName(entries[i].name, name)) return &entries[i];
    }
    return nullptr;
}

// Three cases: a known name is overwritten in place, a spare entry left by Clear is refilled, or
// the list grows. In each the name is copied before the value is put in place and the count
// raised, so running out of memory leaves the entries in use as they were.
template <typename Value>
Result PropertySet::Set(Family<Value>& family, const char* name, Value value) noexcept
{
    if (name == nullptr) return E_POINTER;
    try {
        // The name may point into the entry it replaces, or into a spare one:
        // assign copies correctly from its own string.
        if (auto* found = family.Find(name)) {
            found->name.assign(name);
            found->value = std::move(value);
            return S_OK;
        }
        if (family.used < family.entries.size()) {
            auto& spare = family.entries[family.used];
            spare.name.assign(name);
            spare.value = std::move(value);
            ++family.used;
            return S_OK;
        }
        // Copied before the entries may move.
        std::string written(name);
        if (family.entries.empty()) family.entries.reserve(4);
        family.entries.push_back(typename Family<Value>::Entry{std::move(written), std::move(value)});
        ++family.used;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

template <typename Value, typename Out>
Result PropertySet::Get(Family<Value>& family, const char* name, Out* out) noexcept
{
    if (name == nullptr || out == nullptr) return E_POINTER;
    auto* found = family.Find(name);
    if (found == nullptr) return E_FAIL;
    Give(found->value, out);
    return S_OK;
}

// The name handed out points into the entry, so it lasts only until that entry's name is rewritten
// or the list grows.
template <typename Value, typename Out>
Result PropertySet::Step(Family<Value>& family, bool first, const char** name, Out* out) noexcept
{
    if (name == nullptr || out == nullptr) return E_POINTER;
    if (first) family.cursor = 0;
    // At the end nothing is written and the cursor stays, so further calls keep answering E_FAIL
    // until the walk restarts or a name is added.
    if (family.cursor >= family.used) return E_FAIL;
    const auto& entry = family.entries[family.cursor++];
    *name = entry.name.c_str();
    Give(entry.value, out);
    return S_OK;
}

Result PropertySet::SetNumber(const char* name, int32_t number) noexcept { return Set(numbers, name, number); }
Result PropertySet::GetNumber(const char* name, int32_t* number) noexcept { return Get(numbers, name, number); }
Result PropertySet::FirstNumber(const char** name, int32_t* number) noexcept
{
    return Step(numbers, true, name, number);
}
Result PropertySet::NextNumber(const char** name, int32_t* number) noexcept
{
    return Step(numbers, false, name, number);
}

Result PropertySet::SetBytes(const char* name, IByteBuffer* buffer) noexcept
{
    // Entries in use therefore never hold a null buffer; SetText and TakeText keep the same rule.
    if (buffer == nullptr) return E_UNEXPECTED_CALL;
    return Set(buffers, name, ComPtr<IByteBuffer>::Copy(buffer));
}
Result PropertySet::GetBytes(const char* name, IByteBuffer** buffer) noexcept { return Get(buffers, name, buffer); }
Result PropertySet::FirstBytes(const char** name, IByteBuffer** buffer) noexcept
{
    return Step(buffers, true, name, buffer);
}
Result PropertySet::NextBytes(const char** name, IByteBuffer** buffer) noexcept
{
    return Step(buffers, false, name, buffer);
}

Result PropertySet::SetText(const char* name, IByteBuffer* text) noexcept
{
    if (text == nullptr) return E_UNEXPECTED_CALL;
    return Set(texts, name, ComPtr<IByteBuffer>::Copy(text));
}
Result PropertySet::GetText(const char* name, IByteBuffer** text) noexcept { return Get(texts, name, text); }
Result PropertySet::TakeText(const char* name, ComPtr<IByteBuffer> text) noexcept
{
    if (!text) return E_UNEXPECTED_CALL;
    return Set(texts, name, std::move(text));
}
IByteBuffer* PropertySet::PeekText(const char* name) noexcept
{
    auto* found = name != nullptr ? texts.Find(name) : nullptr;
    return found != nullptr ? found->value.Get() : nullptr;
}
Result PropertySet::FirstText(const char** name, IByteBuffer** text) noexcept { return Step(texts, true, name, text); }
Result PropertySet::NextText(const char** name, IByteBuffer** text) noexcept { return Step(texts, false, name, text); }

void PropertySet::Clear() noexcept
{
    // Values beyond the used count need no reset: the count falls only here, after the references
    // are gone. The names stay, to lend their storage to Set.
    for (size_t i = 0; i < numbers.used; ++i) numbers.entries[i].value = 0;
    for (size_t i = 0; i < buffers.used; ++i) buffers.entries[i].value.Reset();
    for (size_t i = 0; i < texts.used; ++i) texts.entries[i].value.Reset();
    numbers.used = numbers.cursor = 0;
    buffers.used = buffers.cursor = 0;
    texts.used = texts.cursor = 0;
}

ComPtr<IPropertySet> MakePropertySet() noexcept { return MakeObject<PropertySet>(); }

bool PutText(IPropertySet* set, const char* name, std::string_view text) noexcept
{
    ComPtr<IByteBuffer> buffer = MakeText(text);
    return set != nullptr && buffer && set->SetText(name, buffer.Get()) == S_OK;
}

std::optional<std::string> ReadText(IPropertySet* set, const char* name)
{
    if (set == nullptr) return std::nullopt;
    ComPtr<IByteBuffer> buffer;
    // S_OK with no buffer counts as no text too, since the set may be another implementation of
    // the interface.
    if (set->GetText(name, buffer.Put()) != S_OK || !buffer) return std::nullopt;
    return TextOf(buffer.Get());
}

}  // namespace zx8::host
