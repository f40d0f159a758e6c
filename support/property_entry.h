#pragma once
// The entries a PropertySet owns: the name as the caller last wrote it and the
// value. An entry and its name are one piece, taken from the set's area while it
// has room and from the heap after that. Names that fold to the same key have the
// same length, so a name written again goes over the old one in place.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "frame/interface_holder.h"
#include "interfaces/byte_buffer.h"
#include "support/fixed_area.h"

namespace zx8 {

class PropertyEntry {
public:
    virtual ~PropertyEntry() = default;
    PropertyEntry(const PropertyEntry&) = delete;
    PropertyEntry& operator=(const PropertyEntry&) = delete;

    // A new entry of the given kind named `name` (`length` characters), in `area`
    // when it has room (a null area has none), else on the heap; null when neither has.
    template <typename Entry>
    static Entry* Make(const char* name, size_t length, FixedArea* area) noexcept
    {
        static_assert(alignof(Entry) <= FixedArea::kAlignment);
        const size_t size = sizeof(Entry) + length + 1;
        void* block = area != nullptr ? area->Take(size) : nullptr;
        if (block == nullptr) block = ::operator new(size, std::nothrow);
        if (block == nullptr) return nullptr;
        Entry* entry = new (block) Entry();
        char* text = reinterpret_cast<char*>(static_cast<Entry*>(entry) + 1);
        std::memcpy(text, name, length + 1);
        entry->name = text;
        entry->length = length;
        return entry;
    }
    // Ends an entry that Make made with the same area: its piece of the area stays
    // used, a heap block goes back.
    static void Destroy(PropertyEntry* entry, const FixedArea* area) noexcept
    {
        const bool inArea = area != nullptr && area->Holds(entry);
        entry->~PropertyEntry();
        if (!inArea) ::operator delete(static_cast<void*>(entry));
    }

    const char* Name() const { return name; }
    // The same name in another letter case; it may be this entry's own text.
    void Rename(const char* sameName) { std::memmove(name, sameName, length); }

protected:
    PropertyEntry() noexcept = default;

private:
    char* name = nullptr;
    size_t length = 0;
};

class NumberEntry final : public PropertyEntry {
public:
    int32_t number = 0;
};

// Holds one reference on its buffer; the holder releases it with the entry.
class BufferEntry final : public PropertyEntry {
public:
    InterfaceHolder<IByteBuffer> buffer;
};

}  // namespace zx8
