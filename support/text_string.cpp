/*
 * Assignments and appends either write into owned storage that has room or go through Regrow,
 * which swaps in a larger area. A capacity of 0 marks the shared empty byte and sends the first
 * write to Regrow, so that byte is never written.
 */
#include "support/text_string.h"

#include <charconv>
#include <cstring>
#include <new>

namespace zx8 {
namespace {

// Built by the library's static initialisation, destroyed from the at-exit list.
constinit const TextString emptyTextValue;

constexpr int32_t kMaxLength = INT32_MAX;

// Answers -1 for a text too long for int32_t, which the callers take as a reason to leave the
// string alone.
int32_t LengthOf(const char* text)
{
    if (text == nullptr) return 0;
    const size_t length = std::strlen(text);
    return length > static_cast<size_t>(kMaxLength) ? -1 : static_cast<int32_t>(length);
}

}  // namespace

const TextString& EmptyTextValue() { return emptyTextValue; }

TextString::~TextString() { GiveBackStorage(); }

// Leaves the fields pointing at the old storage; Clear and Regrow reset them straight after.
void TextString::GiveBackStorage()
{
    if (ownsStorage != 0 && text != sharedEmpty) delete[] text;
}

void TextString::Clear()
{
    GiveBackStorage();
    text = sharedEmpty;
    length = 0;
    capacity = 0;
    ownsStorage = 0;
}

bool TextString::Regrow(int32_t room, int32_t keep, const char* extra, int32_t extraCount)
{
    // The new area is filled before the old one goes, so `extra` may point into it.
    char* fresh = new (std::nothrow) char[static_cast<size_t>(room) + 1];
    if (fresh == nullptr) return false;
    if (keep > 0) std::memcpy(fresh, text, static_cast<size_t>(keep));
    if (extraCount > 0) std::memcpy(fresh + keep, extra, static_cast<size_t>(extraCount));
    fresh[keep + extraCount] = 0;
    GiveBackStorage();
    text = fresh;
    length = keep + extraCount;
    capacity = room;
    ownsStorage = 1;
    return true;
}

void TextString::AssignText(const char* chars, int32_t count)
{
    if (count < 0) return;
    if (chars == nullptr) count = 0;
    // Assigning "abc" to a new string takes capacity 4; a 4-character text then no longer fits and
    // takes capacity 5.
    if (count >= capacity) {
        if (count == kMaxLength) return;  // no room for the spare character
        Regrow(count + 1, 0, chars, count);
        return;
    }
    // Fits, so the storage is owned (capacity > 0); the source may overlap it.
    if (count > 0) std::memmove(text, chars, static_cast<size_t>(count));
    length = count;
    text[count] = 0;
}

void TextString::AssignText(const char* source)
{
    const int32_t count = LengthOf(source);
    if (count >= 0) AssignText(source, count);
}

void TextString::AssignText(const TextString& other) { AssignText(other.text, other.length); }

void TextString::AppendText(const char* chars, int32_t count)
{
    if (chars == nullptr || count <= 0) return;
    // Written as a subtraction because length + count could overflow.
    if (count > kMaxLength - length) return;
    const int32_t total = length + count;
    if (total > capacity) {
        Regrow(total, length, chars, count);
        return;
    }
    std::memmove(text + length, chars, static_cast<size_t>(count));
    length = total;
    text[total] = 0;
}

void TextString::AppendText(const char* source)
{
    // Measured before anything is written, since appending a string's own text overwrites the NUL
    // that ends it.
    const int32_t count = LengthOf(source);
    if (count > 0) AppendText(source, count);
}

void TextString::AppendText(const TextString& other) { AppendText(other.text, other.length); }

void TextString::AppendNumber(int32_t value)
{
    char digits[12];  // "-2147483648"
    const auto written = std::to_chars(digits, digits + sizeof(digits), value);
    // to_chars writes no NUL, so the count comes from its end pointer.
    AppendText(digits, static_cast<int32_t>(written.ptr - digits));
}

}  // namespace zx8
