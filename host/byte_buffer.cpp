#include "host/byte_buffer.h"

#include <cstring>

namespace zx8host {

namespace {

void WipeBytes(void* data, size_t count) noexcept
{
    volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
    for (size_t i = 0; i < count; ++i) p[i] = 0;
}

}  // namespace

HostByteBuffer::~HostByteBuffer() { Wipe(); }

void HostByteBuffer::Wipe() noexcept { WipeBytes(bytes.data(), bytes.size()); }

bool HostByteBuffer::Shared() noexcept { return References() > 1; }

zx8::Result HostByteBuffer::Read(uint8_t** data, uint32_t* size) noexcept
{
    if (data == nullptr || size == nullptr) return zx8::E_POINTER;
    *data = Data();
    *size = Size();
    return zx8::S_OK;
}

zx8::Result HostByteBuffer::Assign(const uint8_t* data, uint32_t count) noexcept
{
    if (Shared()) return zx8::E_UNEXPECTED_CALL;
    if (data == nullptr && count != 0) return zx8::E_POINTER;
    try {
        std::vector<uint8_t> copy(data, data + count);
        Wipe();
        bytes.swap(copy);
    } catch (...) {
        return zx8::E_OUTOFMEMORY;
    }
    return zx8::S_OK;
}

zx8::Result HostByteBuffer::Resize(uint32_t size) noexcept
{
    if (Shared()) return zx8::E_UNEXPECTED_CALL;
    try {
        if (size > bytes.capacity()) {
            // A growing copy keeps no stale bytes behind in freed storage.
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
        return zx8::E_OUTOFMEMORY;
    }
    return zx8::S_OK;
}

uint32_t HostByteBuffer::Size() noexcept { return static_cast<uint32_t>(bytes.size()); }

uint8_t* HostByteBuffer::Data() noexcept { return bytes.empty() ? nullptr : bytes.data(); }

Ref<zx8::IByteBuffer> MakeBytes(const void* data, size_t count)
{
    Ref<HostByteBuffer> buffer = MakeObject<HostByteBuffer>();
    if (!buffer || count > UINT32_MAX) return {};
    if (buffer->Assign(static_cast<const uint8_t*>(data), static_cast<uint32_t>(count)) != zx8::S_OK) return {};
    return buffer;
}

Ref<zx8::IByteBuffer> MakeText(std::string_view text)
{
    Ref<HostByteBuffer> buffer = MakeObject<HostByteBuffer>();
    if (!buffer || text.size() >= UINT32_MAX) return {};
    if (buffer->Resize(static_cast<uint32_t>(text.size() + 1)) != zx8::S_OK) return {};
    std::memcpy(buffer->Data(), text.data(), text.size());
    buffer->Data()[text.size()] = 0;
    return buffer;
}

std::string TextOf(zx8::IByteBuffer* buffer)
{
    if (buffer == nullptr) return {};
    const uint8_t* data = buffer->Data();
    const uint32_t size = buffer->Size();
    if (data == nullptr || size == 0) return {};
    const void* end = std::memchr(data, 0, size);
    const size_t length = end != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(end) - data) : size;
    return std::string(reinterpret_cast<const char*>(data), length);
}

void WipeString(std::string& text) noexcept
{
    WipeBytes(text.data(), text.size());
    text.clear();
}

}  // namespace zx8host
