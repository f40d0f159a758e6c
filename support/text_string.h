#pragma once
// TextString: a growable NUL-terminated 8-bit text held by value. Every empty
// string points at one shared static NUL byte, so empty strings cost nothing.
//
// Storage rules, which callers may rely on for allocation counts:
// - Assigning n characters keeps the storage while n < Capacity(); otherwise it
//   takes new storage with Capacity() n + 1 (one spare character).
// - Appending keeps the storage while the result fits; otherwise it takes new
//   storage of exactly the new length.
// - The operations report no result. When the heap refuses storage, or a count is
//   negative or would take the length past INT32_MAX, the string stays as it was.

#include <cstdint>

namespace zx8 {

class TextString {
public:
    constexpr TextString() noexcept : text(sharedEmpty) {}
    ~TextString();

    // Storage is owned by exactly one string; copies go through AssignText.
    TextString(const TextString&) = delete;
    TextString& operator=(const TextString&) = delete;

    const char* Text() const { return text; }  // never null
    int32_t Length() const { return length; }
    int32_t Capacity() const { return capacity; }
    bool OwnsStorage() const { return ownsStorage != 0; }

    void Clear();

    // The characters need not be NUL-terminated and may lie inside this string.
    void AssignText(const char* chars, int32_t count);
    void AssignText(const char* text);  // null reads as the empty text
    void AssignText(const TextString& other);

    void AppendText(const char* chars, int32_t count);
    void AppendText(const char* text);  // null appends nothing
    void AppendText(const TextString& other);

    // Decimal, a minus sign for negative values, no padding.
    void AppendNumber(int32_t value);

    // True while the string points at the shared empty byte.
    bool IsSharedEmpty() const { return text == sharedEmpty; }

private:
    // Replaces the storage by a fresh area for `room` characters holding the first
    // `keep` old characters and then `extra`; false, with nothing changed, when the
    // heap refuses.
    bool Regrow(int32_t room, int32_t keep, const char* extra, int32_t extraCount);
    void GiveBackStorage();

    // Never written: every path that writes first takes owned storage.
    inline static char sharedEmpty[1] = {0};

    char* text;
    int32_t length = 0;
    int32_t capacity = 0;
    int32_t ownsStorage = 0;
};

// The process-wide empty value, built when the library is loaded and destroyed
// when it is unloaded.
const TextString& EmptyTextValue();

}  // namespace zx8
