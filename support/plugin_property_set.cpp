/*
 * Stores named values in three separate maps, for numbers, byte buffers and texts, so one name can
 * carry a value of each kind at once. Names are folded to lower case for lookup, while the entry
 * keeps the caller's spelling for enumeration. Setters go through Put and getters through Find;
 * buffers and texts share the same helpers and differ only in the map and cursor passed in. Each
 * kind has one cursor in the object, which its First method rewinds and its Next method advances,
 * so two enumerations of the same kind disturb each other.
 */
#include "support/plugin_property_set.h"

#include <cstring>
#include <new>

#include "frame/platform.h"
#include "support/folded_name.h"
#include "support/property_entry.h"

namespace zx8 {
namespace {

constexpr int32_t kBlockSize = 10;

PropertyEntry* EntryOf(void* value) { return static_cast<PropertyEntry*>(value); }
BufferEntry* BufferEntryOf(void* value) { return static_cast<BufferEntry*>(EntryOf(value)); }
NumberEntry* NumberEntryOf(void* value) { return static_cast<NumberEntry*>(EntryOf(value)); }

}  // namespace

PropertySet::PropertySet() noexcept : numbers(kBlockSize, &area), buffers(kBlockSize, &area), texts(kBlockSize, &area)
{
}

// The maps hold untyped pointers, so the entries are destroyed here, while the maps can still be
// walked.
PropertySet::~PropertySet()
{
    DeleteEntries(numbers);
    DeleteEntries(buffers);
    DeleteEntries(texts);
}

// The entries are not taken out of the map, which is left with dangling pointers; this suits a map
// that will not be read again.
void PropertySet::DeleteEntries(StringMap& map)
{
    if (map.Count() == 0) return;  // most sets use one of their three maps
    StringMap::Position position = map.FirstPosition();
    void* value = nullptr;
    while (map.NextEntry(position, nullptr, &value)) PropertyEntry::Destroy(EntryOf(value), &area);
}

// Writes `name` over the entry whose name folds to the same key, or adds a new
// entry; `give` then gives the entry its value. A new entry is complete and its
// slot found before the map holds it, so a refusal changes nothing.
template <typename Entry, typename Give>
Result PropertySet::Put(StringMap& map, const char* name, Give give)
{
    // "Port" and "PORT" give the same key: setting 1 under the first and 2 under the second leaves
    // one entry, spelled "PORT", with the value 2.
    const FoldedName key(name);
    if (key.Key() == nullptr) return E_OUTOFMEMORY;
    // Worked out once and used for both the search and the Add below.
    const uint32_t bucket = map.BucketOf(key.Key());
    if (void** found = map.Slot(key.Key(), bucket)) {
        Entry* entry = static_cast<Entry*>(EntryOf(*found));
        entry->Rename(name);
        give(*entry);
        return S_OK;
    }
    Entry* entry = PropertyEntry::Make<Entry>(name, key.Length(), &area);
    if (entry == nullptr) return E_OUTOFMEMORY;
    void** slot = map.Add(key.Key(), bucket);
    if (slot == nullptr) {
        // The entry is not in the map yet, so DeleteEntries would never reach it. The area goes
        // along because an entry may lie in it instead of on the heap.
        PropertyEntry::Destroy(entry, &area);
        return E_OUTOFMEMORY;
    }
    // The value is set before the slot is filled, and `give` reports no failure, so nothing can go
    // wrong after Add succeeds.
    give(*entry);
    *slot = entry;
    return S_OK;
}

Result PropertySet::Find(const StringMap& map, const char* name, PropertyEntry** entry)
{
    const FoldedName key(name);
    if (key.Key() == nullptr) return E_OUTOFMEMORY;
    void* value = nullptr;
    // E_FAIL means the name is absent. E_OUTOFMEMORY above can come only from names of 256
    // characters or more, which need a heap copy to fold.
    if (!map.Lookup(key.Key(), &value)) return E_FAIL;
    *entry = EntryOf(value);
    return S_OK;
}

Result PropertySet::SetNumber(const char* name, int32_t number)
{
    if (name == nullptr) return E_UNEXPECTED_CALL;
    return Put<NumberEntry>(numbers, name, [number](NumberEntry& entry) { entry.number = number; });
}

Result PropertySet::GetNumber(const char* name, int32_t* number)
{
    if (name == nullptr) return E_UNEXPECTED_CALL;
    if (number == nullptr) return E_POINTER;
    PropertyEntry* entry = nullptr;
    const Result found = Find(numbers, name, &entry);
    // On failure *number keeps what the caller had in it.
    if (Succeeded(found)) *number = static_cast<NumberEntry*>(entry)->number;
    return found;
}

Result PropertySet::FirstNumber(const char** name, int32_t* number)
{
    if (name == nullptr || number == nullptr) return E_POINTER;
    // Rewinds only after the arguments are checked, so a refused call does not disturb a running
    // enumeration.
    numberCursor = numbers.FirstPosition();
    return NextNumber(name, number);
}

Result PropertySet::NextNumber(const char** name, int32_t* number)
{
    if (name == nullptr || number == nullptr) return E_POINTER;
    void* value = nullptr;
    // E_FAIL marks the end of the enumeration and leaves both outputs unwritten.
    if (!numbers.NextEntry(numberCursor, nullptr, &value)) return E_FAIL;
    *name = NumberEntryOf(value)->Name();
    *number = NumberEntryOf(value)->number;
    return S_OK;
}

Result PropertySet::SetBuffer(StringMap& map, const char* name, IByteBuffer* buffer)
{
    // Refusing null here keeps every stored buffer non-null, which GetBuffer and NextBuffer rely
    // on when they call AddRef unchecked.
    if (name == nullptr || buffer == nullptr) return E_UNEXPECTED_CALL;
    return Put<BufferEntry>(map, name, [buffer](BufferEntry& entry) {
        // The old buffer goes only after the new one is held: they may be the same.
        InterfaceHolder<IByteBuffer> old;
        old.Hold(entry.buffer.Get());
        entry.buffer.Hold(buffer);
    });
}

Result PropertySet::GetBuffer(const StringMap& map, const char* name, IByteBuffer** out)
{
    if (name == nullptr) return E_UNEXPECTED_CALL;
    if (out == nullptr) return E_POINTER;
    PropertyEntry* entry = nullptr;
    const Result found = Find(map, name, &entry);
    if (Failed(found)) return found;
    IByteBuffer* buffer = static_cast<BufferEntry*>(entry)->buffer.Get();
    // This reference belongs to the caller, who must release it; the entry keeps its own.
    buffer->AddRef();
    *out = buffer;
    return S_OK;
}

// `cursor` is the set's own member, passed by reference, so the advance lasts until the next call.
Result PropertySet::NextBuffer(const StringMap& map, StringMap::Position& cursor, const char** name, IByteBuffer** out)
{
    if (name == nullptr || out == nullptr) return E_POINTER;
    void* value = nullptr;
    if (!map.NextEntry(cursor, nullptr, &value)) return E_FAIL;
    BufferEntry* entry = BufferEntryOf(value);
    IByteBuffer* buffer = entry->buffer.Get();
    buffer->AddRef();
    *name = entry->Name();
    *out = buffer;
    return S_OK;
}

Result PropertySet::SetBytes(const char* name, IByteBuffer* buffer) { return SetBuffer(buffers, name, buffer); }
Result PropertySet::GetBytes(const char* name, IByteBuffer** buffer) { return GetBuffer(buffers, name, buffer); }

Result PropertySet::FirstBytes(const char** name, IByteBuffer** buffer)
{
    // NextBuffer checks the same pointers, but only after the cursor would have been rewound.
    if (name == nullptr || buffer == nullptr) return E_POINTER;
    bufferCursor = buffers.FirstPosition();
    return NextBuffer(buffers, bufferCursor, name, buffer);
}

Result PropertySet::NextBytes(const char** name, IByteBuffer** buffer)
{
    return NextBuffer(buffers, bufferCursor, name, buffer);
}

// The content is not checked for a NUL; a text is stored exactly as bytes are, but in its own map,
// so GetBytes does not find it.
Result PropertySet::SetText(const char* name, IByteBuffer* text) { return SetBuffer(texts, name, text); }
Result PropertySet::GetText(const char* name, IByteBuffer** text) { return GetBuffer(texts, name, text); }

Result PropertySet::FirstText(const char** name, IByteBuffer** text)
{
    if (name == nullptr || text == nullptr) return E_POINTER;
    // Separate from bufferCursor, so walking the texts does not move a walk over the byte buffers.
    textCursor = texts.FirstPosition();
    return NextBuffer(texts, textCursor, name, text);
}

Result PropertySet::NextText(const char** name, IByteBuffer** text)
{
    return NextBuffer(texts, textCursor, name, text);
}

}  // namespace zx8
