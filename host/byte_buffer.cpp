/*
 * Stores bytes inside the object until they outgrow it, then in a heap block that grows but never
 * shrinks. Assign, Resize and AssignText follow one path: refuse a shared buffer, make room,
 * write, wipe what the new contents no longer cover, and set the size last. A failed allocation
 * therefore leaves the old contents whole. MakeBytes and MakeText build on these and turn any
 * failure into an empty pointer.
 */
#include "host/byte_buffer.h"

#include <cstring>

namespace zx8::host {

void WipeBytes(void* data, size_t count) noexcept
{
    // Writes through a volatile pointer must be carried out; a plain memset just before delete[]
    // could be dropped as having no effect.
    volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
    for (size_t i = 0; i < count; ++i) p[i] = 0;
}

void WipeString(std::string& text) noexcept
{
    WipeBytes(text.data(), text.size());
    text.clear();
}

ByteBuffer::~ByteBuffer()
{
    WipeBytes(bytes, size);
    if (bytes != local) delete[] bytes;
}

// Leaves size as it is, so the caller sets it afterwards. The caller must also see that keep
// exceeds neither size nor wanted, because that many bytes are copied.
bool ByteBuffer::Reserve(uint32_t wanted, uint32_t keep) noexcept
{
    if (wanted <= capacity) return true;
    uint8_t* grown = new (std::nothrow) uint8_t[wanted];
    if (grown == nullptr) return false;
    if (keep > 0) std::memcpy(grown, bytes, keep);
    // The old storage keeps no stale bytes behind once it is given back.
    WipeBytes(bytes, size);
    if (bytes != local) delete[] bytes;
    bytes = grown;
    capacity = wanted;
    return true;
}

Result ByteBuffer::Read(uint8_t** data, uint32_t* out) noexcept
{
    if (data == nullptr || out == nullptr) return E_POINTER;
    *data = Data();
    *out = Size();
    return S_OK;
}

Result ByteBuffer::Assign(const uint8_t* data, uint32_t count) noexcept
{
    if (References() > 1) return E_UNEXPECTED_CALL;
    if (data == nullptr && count != 0) return E_POINTER;
    // The source may lie in this buffer's own storage.
    if (count > capacity) {
        // The copy is made before the old storage is wiped, since data may point into it.
        uint8_t* grown = new (std::nothrow) uint8_t[count];
        if (grown == nullptr) return E_OUTOFMEMORY;
        std::memcpy(grown, data, count);
        WipeBytes(bytes, size);
        if (bytes != local) delete[] bytes;
        bytes = grown;
        capacity = count;
    } else {
        // memmove, because source and target may overlap when data lies in this buffer.
        if (count > 0) std::memmove(bytes, data, count);
        // Assigning 10 bytes over 25 wipes the bytes at 10 to 24.
        if (count < size) WipeBytes(bytes + count, size - count);
    }
    size = count;
    return S_OK;
}

Result ByteBuffer::Resize(uint32_t wanted) noexcept
{
    if (References() > 1) return E_UNEXPECTED_CALL;
    if (!Reserve(wanted, size < wanted ? size : wanted)) return E_OUTOFMEMORY;
    if (wanted > size) {
        // Storage from Reserve is uninitialised, so added bytes are zeroed before they become
        // readable.
        std::memset(bytes + size, 0, wanted - size);
    } else {
        WipeBytes(bytes + wanted, size - wanted);
    }
    size = wanted;
    return S_OK;
}

uint32_t ByteBuffer::Size() noexcept { return size; }

// Null for an empty buffer even though its storage is still there.
uint8_t* ByteBuffer::Data() noexcept { return size == 0 ? nullptr : bytes; }

ComPtr<IByteBuffer> MakeBytes(const void* data, size_t count) noexcept
{
    if (count > UINT32_MAX) return {};
    ComPtr<ByteBuffer> buffer = MakeObject<ByteBuffer>();
    if (!buffer || buffer->Assign(static_cast<const uint8_t*>(data), static_cast<uint32_t>(count)) != S_OK) return {};
    return buffer;
}

Result ByteBuffer::AssignText(std::string_view text) noexcept
{
    // The limit itself is excluded because the NUL adds one: a text of UINT32_MAX bytes would wrap
    // count to 0.
    if (text.size() >= UINT32_MAX) return E_OUTOFMEMORY;
    if (References() > 1) return E_UNEXPECTED_CALL;
    const auto count = static_cast<uint32_t>(text.size() + 1);
    // The old contents are wiped past the new text; the text may not lie in this buffer.
    if (!Reserve(count, 0)) return E_OUTOFMEMORY;
    if (!text.empty()) std::memcpy(bytes, text.data(), text.size());
    bytes[text.size()] = 0;
    if (count < size) WipeBytes(bytes + count, size - count);
    size = count;
    return S_OK;
}

ComPtr<IByteBuffer> MakeText(std::string_view text) noexcept
{
    ComPtr<ByteBuffer> buffer = MakeObject<ByteBuffer>();
    if (!buffer || buffer->AssignText(text) != S_OK) return {};
    return buffer;
}

std::string_view TextView(IByteBuffer* buffer) noexcept
{
    if (buffer == nullptr) return {};
    const uint8_t* data = buffer->Data();
    const uint32_t size = buffer->Size();
    if (data == nullptr || size == 0) return {};
    // The search is bounded by the size, so a buffer without a NUL yields all its bytes.
    const void* end = std::memchr(data, 0, size);
    const size_t length = end != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(end) - data) : size;
    return std::string_view(reinterpret_cast<const char*>(data), length);
}

std::string TextOf(IByteBuffer* buffer) { return std::string(TextView(buffer)); }

}  // namespace zx8::host
