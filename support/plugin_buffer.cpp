/*
 * Keeps a run of bytes either in room allocated directly behind the object or in a separate heap
 * block; comparing `data` with the room's address tells which. The factories return an object
 * without references, and NewFilledBuffer takes the first one and fills the buffer through Assign
 * for cloning and for the two Make functions. Old content goes through ReleaseStorage, which wipes
 * before it frees, so code that changes storage must copy what it keeps beforehand.
 */
#include "support/plugin_buffer.h"

#include <charconv>
#include <cstring>
#include <new>

#include "frame/platform.h"
#include "support/wipe.h"

namespace zx8 {
namespace {

constexpr char kDescribeHead[] = "Buffer(Length=";
constexpr char kDescribeMiddle[] = ", Data=Base64(";
constexpr char kDescribeTail[] = "))";

// Returns the position after the copied text so that calls can be chained; no NUL is written.
char* Put(char* at, const char* text, size_t count)
{
    std::memcpy(at, text, count);
    return at + count;
}

// A new buffer holding a copy of `count` bytes in its own room, with one reference
// for the caller.
Result NewFilledBuffer(const uint8_t* bytes, uint32_t count, IByteBuffer** out)
{
    *out = nullptr;
    ByteBuffer* buffer = ByteBuffer::WithRoom(count);
    if (buffer == nullptr) return E_OUTOFMEMORY;
    buffer->AddRef();
    buffer->Assign(bytes, count);  // fits its room: cannot fail
    *out = buffer;
    return S_OK;
}

}  // namespace

ByteBuffer* ByteBuffer::WithRoom(uint32_t room) noexcept
{
    // Object and room share this block, so the room is never freed separately; the class's own
    // operator delete gives back the whole block.
    void* block = ::operator new (sizeof(ByteBuffer) + size_t{room}, std::nothrow);
    if (block == nullptr) return nullptr;
    ByteBuffer* buffer = new (block) ByteBuffer();
    buffer->room = room;
    return buffer;
}

ByteBuffer* ByteBuffer::Unwritten(uint32_t size) noexcept
{
    ByteBuffer* buffer = WithRoom(size);
    if (buffer != nullptr) buffer->UseRoom(size);
    return buffer;
}

ByteBuffer* ByteBuffer::Zeroed(uint32_t size) noexcept
{
    ByteBuffer* buffer = Unwritten(size);
    if (buffer != nullptr && size > 0) std::memset(buffer->data, 0, size);
    return buffer;
}

void ByteBuffer::UseRoom(uint32_t count)
{
    // An empty buffer has null data even when it has room.
    data = count > 0 ? Room() : nullptr;
    size = count;
}

void ByteBuffer::ReleaseStorage()
{
    WipeBytes(data, size);
    // Content in the room stays part of the object's block, and `room` is left unchanged, so a
    // later Assign can use it again.
    if (HoldsHeapStorage()) delete[] data;
    data = nullptr;
    size = 0;
}

ByteBuffer::~ByteBuffer() { ReleaseStorage(); }

Result ByteBuffer::Read(uint8_t** bytes, uint32_t* count)
{
    if (bytes == nullptr || count == nullptr) return E_POINTER;
    *bytes = data;
    *count = size;
    return S_OK;
}

Result ByteBuffer::Assign(const uint8_t* bytes, uint32_t count)
{
    // Zero references pass as well, so a maker can fill a buffer before taking the first one.
    if (References() > 1) return E_UNEXPECTED_CALL;
    if (bytes == nullptr && count > 0) return E_FAIL;
    // Copied before the old storage goes, so the bytes may come from this buffer.
    if (count > 0 && count <= room) {
        // Noted before UseRoom changes `data`. With 6 bytes in a room of 8, assigning 4 overwrites
        // bytes 0 to 3 and wipes 4 and 5.
        const bool inRoom = data == Room();
        // memmove, because the source may overlap the room when a buffer is assigned part of
        // itself.
        std::memmove(Room(), bytes, count);
        if (inRoom) {
            // The old content's bytes past the new one are wiped; the rest are overwritten.
            if (size > count) WipeBytes(Room() + count, size - count);
        } else {
            ReleaseStorage();
        }
        UseRoom(count);
        return S_OK;
    }
    // Reached when the content is larger than the room or empty; for a count of zero `fresh` stays
    // null and the result is still S_OK.
    uint8_t* fresh = nullptr;
    if (count > 0) {
        fresh = new (std::nothrow) uint8_t[count];
        if (fresh != nullptr) std::memcpy(fresh, bytes, count);
    }
    ReleaseStorage();
    data = fresh;
    size = (count > 0 && fresh == nullptr) ? 0 : count;
    return (count > 0 && fresh == nullptr) ? E_OUTOFMEMORY : S_OK;
}

Result ByteBuffer::Resize(uint32_t newSize)
{
    if (References() > 1) return E_UNEXPECTED_CALL;
    if (newSize > size) {
        uint8_t* fresh = new (std::nothrow) uint8_t[newSize];
        // The old content is untouched at this point, so a refused growth leaves the buffer as it
        // was.
        if (fresh == nullptr) return E_OUTOFMEMORY;
        // ReleaseStorage sets `size` to zero, so the copy and the zero fill come before it.
        // Growing from 3 to 5 copies 3 bytes and clears bytes 3 and 4.
        const uint32_t kept = size;
        if (kept > 0) std::memcpy(fresh, data, kept);
        std::memset(fresh + kept, 0, newSize - kept);
        ReleaseStorage();
        data = fresh;
    } else if (newSize < size) {
        // The storage stays; the bytes given up are wiped, not left behind it.
        WipeBytes(data + newSize, size - newSize);
    }
    // After a shrink to zero `data` still points at its storage, which lets ReleaseStorage free a
    // heap block later.
    size = newSize;
    return S_OK;
}

Result ByteBuffer::Clone(IByteBuffer** out)
{
    if (out == nullptr) return E_POINTER;
    return NewFilledBuffer(data, size, out);
}

Result ByteBuffer::Describe(IByteBuffer** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    char digits[10];  // 4294967295
    const size_t digitCount = static_cast<size_t>(std::to_chars(digits, digits + sizeof(digits), size).ptr - digits);
    const uint64_t encoded = Base64TextSize(size);  // with its NUL, which ends the text too
    // For 3 bytes: 14 + 1 + 14 + 4 + 2 + 1 = 36, the final 1 being the NUL.
    const uint64_t total = (sizeof(kDescribeHead) - 1) + digitCount + (sizeof(kDescribeMiddle) - 1) + (encoded - 1) +
                           (sizeof(kDescribeTail) - 1) + 1;
    // The first limit also keeps `size` within int32_t for the cast passed to EncodeBase64.
    if (encoded > INT32_MAX || total > UINT32_MAX) return E_OUTOFMEMORY;

    // Composed in place in the new buffer's room: one allocation for buffer and text.
    ByteBuffer* description = WithRoom(static_cast<uint32_t>(total));
    if (description == nullptr) return E_OUTOFMEMORY;
    description->AddRef();
    description->UseRoom(static_cast<uint32_t>(total));
    char* at = reinterpret_cast<char*>(description->data);
    at = Put(at, kDescribeHead, sizeof(kDescribeHead) - 1);
    at = Put(at, digits, digitCount);
    at = Put(at, kDescribeMiddle, sizeof(kDescribeMiddle) - 1);
    // Stepping back one puts the tail over the encoder's NUL. An empty buffer passes null data,
    // gets a count of 1 and so adds no characters.
    at += EncodeBase64(data, static_cast<int32_t>(size), at) - 1;
    at = Put(at, kDescribeTail, sizeof(kDescribeTail) - 1);
    *at = 0;
    *out = description;
    return S_OK;
}

Result MakeBuffer(const uint8_t* bytes, int32_t count, IByteBuffer** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (bytes == nullptr || count < 0) return E_FAIL;
    return NewFilledBuffer(bytes, static_cast<uint32_t>(count), out);
}

Result MakeTextBuffer(const char* text, IByteBuffer** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (text == nullptr) return E_FAIL;
    const size_t length = std::strlen(text);
    // The NUL makes the count length + 1, which must still fit in 32 bits.
    if (length >= UINT32_MAX) return E_OUTOFMEMORY;
    return NewFilledBuffer(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(length + 1), out);
}

}  // namespace zx8
