#pragma once
// FixedArea: pieces carved one after another out of storage its owner provides,
// usually an array inside the owning object, so that an object and the first few
// parts it needs are one allocation. A piece is never taken back: its space stays
// used until the storage goes. Whoever gives a piece up asks Holds to tell it from
// a heap block, which it must free itself.

#include <cstddef>
#include <cstdint>

namespace zx8 {

class FixedArea {
public:
    // Every piece starts at a multiple of this; a type with a stricter alignment
    // cannot live in an area.
    static constexpr size_t kAlignment = 8;

    // `storage` must be aligned to kAlignment and outlive the area.
    FixedArea(void* storage, size_t size) noexcept
        : begin(reinterpret_cast<uintptr_t>(storage)), at(begin), end(begin + size)
    {
    }
    FixedArea(const FixedArea&) = delete;
    FixedArea& operator=(const FixedArea&) = delete;

    // `size` bytes, unwritten, or null when the rest of the area is too small.
    void* Take(size_t size) noexcept
    {
        const size_t rounded = (size + (kAlignment - 1)) & ~(kAlignment - 1);
        if (rounded < size || rounded > end - at) return nullptr;
        void* piece = reinterpret_cast<void*>(at);
        at += rounded;
        return piece;
    }

    // Whether the piece lies in this area's storage.
    bool Holds(const void* piece) const noexcept
    {
        const auto address = reinterpret_cast<uintptr_t>(piece);
        return address >= begin && address < end;
    }

    size_t Left() const noexcept { return end - at; }

private:
    uintptr_t begin;
    uintptr_t at;
    uintptr_t end;
};

}  // namespace zx8
