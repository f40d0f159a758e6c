#pragma once
// FoldedName: a name folded to lower case for use as a map key. Names that fit
// are folded in an area on the stack; only longer ones take a heap copy.

#include <cstddef>
#include <cstring>
#include <new>

#include "frame/platform.h"

namespace zx8 {

class FoldedName {
public:
    static constexpr size_t kStackArea = 256;

    explicit FoldedName(const char* name) noexcept
    {
        const size_t length = std::strlen(name);
        char* copy = stackArea;
        if (length >= kStackArea) {
            heapCopy = new (std::nothrow) char[length + 1];
            copy = heapCopy;
        }
        if (copy == nullptr) return;
        std::memcpy(copy, name, length + 1);
        key = platform::LowerInPlace(copy);
        keyLength = length;
    }
    ~FoldedName() { delete[] heapCopy; }
    FoldedName(const FoldedName&) = delete;
    FoldedName& operator=(const FoldedName&) = delete;

    // The folded text, or null when a long name found no storage.
    const char* Key() const { return key; }
    size_t Length() const { return keyLength; }  // the name's length, when Key() is not null

private:
    const char* key = nullptr;
    size_t keyLength = 0;
    char* heapCopy = nullptr;
    char stackArea[kStackArea];
};

}  // namespace zx8
