#include "host/byte_buffer.h"

#include <cstring>

namespace zx8::host {

void WipeBytes(void* data, size_t count) noexcept
{
    volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
    for (size_t i = 0; i < count; ++i) p[i] = 0;
}

void WipeString(std::string& text) noexcept
{
    WipeBytes(text.data(), text.size());
    text.clear();
}

ByteBuffer::~ByteBuffer() { Wipe(); }

void ByteBuffer::Wipe() noexcept { WipeBytes(bytes.data(), bytes.size()); }

Result ByteBuffer::Read(uint8_t** data, uint32_t* size) noexcept
{
    if (data == nullptr || size == nullptr) return E_POINTER;
    *data = Data();
    *size = Size();
    return S_OK;
}

Result ByteBuffer::Assign(const uint8_t* data, uint32_t count) noexcept
{
    if (References() > 1) return E_UNEXPECTED_CALL;
    if (data == nullptr && count != 0) return E_POINTER;
    try {
        std::vector<uint8_t> copy(data, data + count);
        Wipe();
        bytes.swap(copy);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

Result ByteBuffer::Resize(uint32_t size) noexcept
{
    if (References() > 1) return E_UNEXPECTED_CALL;
    try {
        if (size > bytes.capacity()) {
            // A growing copy leaves no stale bytes behind in freed storage.
            std::vector<uint8_t> grown;
            grown.reserve(size);
            grown.assign(bytes.begin(), bytes.end());
            grown.resize(size, 0);
            Wipe();
            bytes.swap(grown);
        } else {
            if (size < bytes.size()) WipeBytes(bytes.data() + size, bytes.size() - size);
            bytes.resize(size, 0);
        }
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

uint32_t ByteBuffer::Size() noexcept { return static_cast<uint32_t>(bytes.size()); }

uint8_t* ByteBuffer::Data() noexcept { return bytes.empty() ? nullptr : bytes.data(); }

ComPtr<IByteBuffer> MakeBytes(const void* data, size_t count) noexcept
{
    if (count > UINT32_MAX) return {};
    ComPtr<ByteBuffer> buffer = MakeObject<ByteBuffer>();
    if (!buffer || buffer->Assign(static_cast<const uint8_t*>(data), static_cast<uint32_t>(count)) != S_OK) return {};
    return buffer;
}

ComPtr<IByteBuffer> MakeText(std::string_view text) noexcept
{
    if (text.size() >= UINT32_MAX) return {};
    ComPtr<ByteBuffer> buffer = MakeObject<ByteBuffer>();
    if (!buffer || buffer->Resize(static_cast<uint32_t>(text.size() + 1)) != S_OK) return {};
    if (!text.empty()) std::memcpy(buffer->Data(), text.data(), text.size());
    buffer->Data()[text.size()] = 0;
    return buffer;
}

std::string_view TextView(IByteBuffer* buffer) noexcept
{
    if (buffer == nullptr) return {};
    const uint8_t* data = buffer->Data();
    const uint32_t size = buffer->Size();
    if (data == nullptr || size == 0) return {};
    const void* end = std::memchr(data, 0, size);
    const size_t length = end != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(end) - data) : size;
    return std::string_view(reinterpret_cast<const char*>(data), length);
}

std::string TextOf(IByteBuffer* buffer) { return std::string(TextView(buffer)); }

}  // namespace zx8::host
