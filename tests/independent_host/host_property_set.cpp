/*
 * Keeps named numbers, byte buffers and texts, and serves both the interface calls and the test's
 * own Put and read functions from the same three families. Writes go through Slot, which finds or
 * appends an entry by folded name; lookups go through Find, and walks through Step, which moves
 * the family's cursor. Buffers made by the Put functions stay in owned until the set goes, while
 * each entry separately holds a counted reference, so Balanced can compare the two.
 */
#include "independent_host/host_property_set.h"

namespace independent_host {

namespace {

// The parked cursor. No entry count reaches this value, so a finished walk stays finished even
// when entries are appended later.
constexpr size_t kEnd = static_cast<size_t>(-1);

std::string Fold(std::string_view name) { return FoldName(std::string(name)); }

}  // namespace

template <typename Value>
HostPropertySet::Entry<Value>* HostPropertySet::Family<Value>::Find(std::string_view name) const
{
    const std::string key = Fold(name);
    for (const auto& entry : entries)
        if (entry->key == key) return entry.get();
    return nullptr;
}

// Returns the entry for a name, appending one with a zero or null value if there is none. Setting
// "Host" and then "HOST" leaves a single entry with key "host", still in its first position but
// now reported as "HOST".
template <typename Value>
HostPropertySet::Entry<Value>& HostPropertySet::Family<Value>::Slot(const char* name)
{
    // Copy first: the caller may pass the very name text iteration gave out.
    std::string written(name);
    Entry<Value>* entry = Find(written);
    if (entry == nullptr) {
        entries.push_back(std::make_unique<Entry<Value>>());
        entry = entries.back().get();
        entry->key = Fold(written);
    }
    entry->name = std::move(written);
    return *entry;
}

// The body runs before the members are destroyed, so the buffers in owned are still alive when
// their entries release them.
HostPropertySet::~HostPropertySet()
{
    for (auto* family : {&buffers, &texts})
        for (auto& entry : family->entries)
            if (entry->value != nullptr) entry->value->Release();
}

// The pointer stays valid as owned grows, because only the unique_ptrs move, not the buffers. No
// reference is added here; SetBuffer adds the entry's.
zx8::IByteBuffer* HostPropertySet::Own(std::unique_ptr<HostByteBuffer> buffer)
{
    owned.push_back(std::move(buffer));
    return owned.back().get();
}

void HostPropertySet::PutText(std::string_view name, std::string_view value)
{
    // A view need not end in a NUL, so a std::string copy supplies one; the temporary lives until
    // SetBuffer returns.
    SetBuffer(texts, std::string(name).c_str(), Own(HostByteBuffer::NewText(value)));
}

void HostPropertySet::PutBytes(std::string_view name, std::vector<uint8_t> bytes)
{
    SetBuffer(buffers, std::string(name).c_str(), Own(std::make_unique<HostByteBuffer>(std::move(bytes))));
}

void HostPropertySet::PutTexts(const TextProperties& list)
{
    for (const TextProperty& text : list) PutText(text.name, text.value);
}

std::optional<std::string> HostPropertySet::TextValue(std::string_view name) const
{
    const auto* entry = texts.Find(name);
    if (entry == nullptr) return std::nullopt;
    return BufferText(entry->value);
}

zx8::IByteBuffer* HostPropertySet::TextBuffer(std::string_view name) const
{
    const auto* entry = texts.Find(name);
    return entry != nullptr ? entry->value : nullptr;
}

zx8::IByteBuffer* HostPropertySet::BytesBuffer(std::string_view name) const
{
    const auto* entry = buffers.Find(name);
    return entry != nullptr ? entry->value : nullptr;
}

std::optional<int32_t> HostPropertySet::NumberValue(std::string_view name) const
{
    const auto* entry = numbers.Find(name);
    if (entry == nullptr) return std::nullopt;
    return entry->value;
}

TextProperties HostPropertySet::Texts() const
{
    TextProperties list;
    // Reads the entries directly, so a text walk in progress keeps its cursor.
    for (const auto& entry : texts.entries)
        list.push_back({entry->name, BufferText(entry->value), entry->value->Size()});
    return list;
}

bool HostPropertySet::Balanced() const
{
    if (!RefCounted::Balanced()) return false;
    for (const auto& buffer : owned) {
        // Counts the references the entries account for: a buffer stored under two names must show
        // 2, and one that has been replaced everywhere must show 0.
        int held = 0;
        for (const auto* family : {&buffers, &texts})
            for (const auto& entry : family->entries)
                if (entry->value == buffer.get()) ++held;
        if (buffer->Refs() != held || buffer->OverReleases() != 0) return false;
    }
    return true;
}

zx8::Result HostPropertySet::SetBuffer(Family<zx8::IByteBuffer*>& family, const char* name, zx8::IByteBuffer* buffer)
{
    // Tested ahead of Slot, so a refused call leaves no entry behind. GetBuffer, Step and Texts
    // depend on this, as they use entry values without a null test.
    if (buffer == nullptr) return zx8::E_UNEXPECTED_CALL;
    if (name == nullptr) return zx8::E_POINTER;
    auto& entry = family.Slot(name);
    // Reference the new buffer before letting go of the old: they may be the same.
    buffer->AddRef();
    if (entry.value != nullptr) entry.value->Release();
    entry.value = buffer;
    return zx8::S_OK;
}

zx8::Result HostPropertySet::GetBuffer(Family<zx8::IByteBuffer*>& family, const char* name, zx8::IByteBuffer** out)
{
    if (name == nullptr || out == nullptr) return zx8::E_POINTER;
    auto* entry = family.Find(name);
    if (entry == nullptr) return zx8::E_FAIL;
    entry->value->AddRef();
    *out = entry->value;
    return zx8::S_OK;
}

// With two entries, a first step returns entry 0 and leaves the cursor at 1, the next returns
// entry 1 and leaves 2, and the one after finds 2 >= 2 and fails. A failure leaves both outputs
// unwritten.
zx8::Result HostPropertySet::Step(Family<zx8::IByteBuffer*>& family, bool first, const char** name,
                                  zx8::IByteBuffer** out)
{
    if (name == nullptr || out == nullptr) return zx8::E_POINTER;
    if (first) family.cursor = 0;
    if (family.cursor >= family.entries.size()) {
        // Left at 2, the cursor would let a later step return an entry appended after the walk had
        // ended.
        family.cursor = kEnd;
        return zx8::E_FAIL;
    }
    auto& entry = *family.entries[family.cursor++];
    entry.value->AddRef();
    *name = entry.name.c_str();
    *out = entry.value;
    return zx8::S_OK;
}

// The same walk as for buffers, but the value is copied out and the receiver has nothing to
// release.
zx8::Result HostPropertySet::Step(Family<int32_t>& family, bool first, const char** name, int32_t* out)
{
    if (name == nullptr || out == nullptr) return zx8::E_POINTER;
    if (first) family.cursor = 0;
    if (family.cursor >= family.entries.size()) {
        family.cursor = kEnd;
        return zx8::E_FAIL;
    }
    auto& entry = *family.entries[family.cursor++];
    *name = entry.name.c_str();
    *out = entry.value;
    return zx8::S_OK;
}

zx8::Result ZX8_CALL HostPropertySet::SetNumber(const char* name, int32_t number)
{
    // Must precede Record, since a std::string cannot be built from a null name; the buffer calls
    // substitute "(null)" instead.
    if (name == nullptr) return zx8::E_POINTER;
    Record(std::string("SetNumber(") + name + ")");
    numbers.Slot(name).value = number;
    return zx8::S_OK;
}

zx8::Result ZX8_CALL HostPropertySet::GetNumber(const char* name, int32_t* number)
{
    if (name == nullptr || number == nullptr) return zx8::E_POINTER;
    Record(std::string("GetNumber(") + name + ")");
    const auto* entry = numbers.Find(name);
    if (entry == nullptr) return zx8::E_FAIL;
    *number = entry->value;
    return zx8::S_OK;
}

zx8::Result ZX8_CALL HostPropertySet::FirstNumber(const char** name, int32_t* number)
{
    return Step(numbers, true, name, number);
}

zx8::Result ZX8_CALL HostPropertySet::NextNumber(const char** name, int32_t* number)
{
    return Step(numbers, false, name, number);
}

zx8::Result ZX8_CALL HostPropertySet::SetBytes(const char* name, zx8::IByteBuffer* buffer)
{
    // Recorded before SetBuffer checks its arguments, so refused calls are recorded too.
    Record(std::string("SetBytes(") + (name != nullptr ? name : "(null)") + ")");
    return SetBuffer(buffers, name, buffer);
}

zx8::Result ZX8_CALL HostPropertySet::GetBytes(const char* name, zx8::IByteBuffer** buffer)
{
    Record(std::string("GetBytes(") + (name != nullptr ? name : "(null)") + ")");
    return GetBuffer(buffers, name, buffer);
}

zx8::Result ZX8_CALL HostPropertySet::FirstBytes(const char** name, zx8::IByteBuffer** buffer)
{
    return Step(buffers, true, name, buffer);
}

zx8::Result ZX8_CALL HostPropertySet::NextBytes(const char** name, zx8::IByteBuffer** buffer)
{
    return Step(buffers, false, name, buffer);
}

zx8::Result ZX8_CALL HostPropertySet::SetText(const char* name, zx8::IByteBuffer* text)
{
    Record(std::string("SetText(") + (name != nullptr ? name : "(null)") + ")");
    return SetBuffer(texts, name, text);
}

zx8::Result ZX8_CALL HostPropertySet::GetText(const char* name, zx8::IByteBuffer** text)
{
    Record(std::string("GetText(") + (name != nullptr ? name : "(null)") + ")");
    return GetBuffer(texts, name, text);
}

zx8::Result ZX8_CALL HostPropertySet::FirstText(const char** name, zx8::IByteBuffer** text)
{
    return Step(texts, true, name, text);
}

zx8::Result ZX8_CALL HostPropertySet::NextText(const char** name, zx8::IByteBuffer** text)
{
    return Step(texts, false, name, text);
}

}  // namespace independent_host
