#pragma once
// ByteBuffer: the plug-in's reference-counted block of bytes, behind IByteBuffer
// and IBufferInspect with one count and one identity (its IByteBuffer pointer).
//
// Ownership rule: Assign and Resize change a buffer only while at most one
// reference is held; a shared buffer answers E_UNEXPECTED_CALL and stays as it is.
// A new buffer has no references; its maker takes the first.

#include <cstdint>

#include "frame/counted_object.h"
#include "interfaces/buffer_copy_describe.h"
#include "interfaces/byte_buffer.h"

namespace zx8 {

using ByteBufferMap = InterfaceMap<MapEntry<IUnknown, IByteBuffer>, MapEntry<IByteBuffer>, MapEntry<IBufferInspect>>;

class ByteBuffer final : public CountedObject<ByteBuffer, ByteBufferMap, IByteBuffer, IBufferInspect> {
public:
    ByteBuffer() noexcept = default;

    // A new buffer whose object carries `room` bytes of storage of its own, so that
    // the object and its bytes are one allocation. Assign puts any content that fits
    // there; Resize grows into new heap storage as for any buffer. No references
    // yet; null when the heap refuses.
    static ByteBuffer* WithRoom(uint32_t room) noexcept;

    // A new buffer of `size` zero bytes held in its own room (one allocation), for
    // the plug-in to write through Data() before it shares it. No references yet;
    // null when the heap refuses.
    static ByteBuffer* Zeroed(uint32_t size) noexcept;

    // A new buffer of `size` bytes held in its own room (one allocation), left
    // unwritten: its maker writes every one of them through Data() before it shares
    // the buffer, so nothing of the heap's old contents ever leaves in it. No
    // references yet; null when the heap refuses.
    static ByteBuffer* Unwritten(uint32_t size) noexcept;

    // A buffer made by WithRoom is one block with its room.
    static void operator delete(void* block) noexcept { ::operator delete(block); }

    // IByteBuffer
    Result ZX8_CALL Read(uint8_t** bytes, uint32_t* count) override;
    // A failed Assign (E_OUTOFMEMORY) leaves no bytes: Size 0, Data null. A null
    // pointer with a non-zero count is refused with E_FAIL, nothing changed. Content
    // that fits the buffer's room goes there and cannot fail.
    Result ZX8_CALL Assign(const uint8_t* bytes, uint32_t count) override;
    // Keeps the first min(old, new) bytes and zero-fills the bytes it adds, so no
    // stale heap contents ever leave in a buffer. Grows to exactly the new size.
    // Bytes a buffer gives up (shrunk, replaced, or freed with it) are wiped first:
    // passwords and stored digests pass through buffers, so none is left in memory.
    Result ZX8_CALL Resize(uint32_t newSize) override;
    uint32_t ZX8_CALL Size() override { return size; }
    uint8_t* ZX8_CALL Data() override { return data; }

private:
    // Reached only through Release (CountedObject's): the one virtual function this
    // class adds, so it follows Data in the IByteBuffer table.
    friend CountedObject;
    virtual ~ByteBuffer();

public:
    // IBufferInspect: each hands out a new buffer with one reference, or sets *out
    // to null and answers E_OUTOFMEMORY.
    Result ZX8_CALL Clone(IByteBuffer** out) override;
    // "Buffer(Length=N, Data=Base64(...))" and its NUL.
    Result ZX8_CALL Describe(IByteBuffer** out) override;

private:
    // The bytes that follow the object when it was made with room; `room` of them.
    uint8_t* Room() { return reinterpret_cast<uint8_t*>(this + 1); }
    bool HoldsHeapStorage() { return data != nullptr && !(room > 0 && data == Room()); }
    // Takes `count` bytes of the room as the content, unwritten; count <= room.
    void UseRoom(uint32_t count);
    // Wipes the content and gives back its heap storage; no bytes afterwards.
    void ReleaseStorage();

    uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t room = 0;
};

// A new buffer holding a copy of the bytes, with one reference for *out. A null
// pointer or a negative count: *out null and E_FAIL; no storage: *out null and
// E_OUTOFMEMORY; a null out-parameter: E_POINTER.
Result MakeBuffer(const uint8_t* bytes, int32_t count, IByteBuffer** out);

// MakeBuffer of the text with its NUL (a null text: *out null and E_FAIL).
Result MakeTextBuffer(const char* text, IByteBuffer** out);

// RFC 4648 Base64 (standard alphabet, "=" padding, no line breaks) of `count`
// bytes, then a NUL. Writes exactly 4 * ceil(count / 3) + 1 characters to `out`
// and answers that number. A null or negative input, or one whose text would not
// fit in a signed 32-bit count, writes only the NUL and answers 1; a null `out`
// writes nothing and answers 0.
int32_t EncodeBase64(const uint8_t* bytes, int32_t count, char* out);

// The number of characters EncodeBase64 writes for `count` bytes, NUL included.
inline constexpr uint64_t Base64TextSize(uint64_t count) { return 4 * ((count + 2) / 3) + 1; }

}  // namespace zx8
