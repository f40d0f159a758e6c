/*
 * Carries bytes and NUL-terminated texts across the plug-in interface. Read and Data give out
 * pointers into the vector itself, so they hold only until the next Assign or Resize, which are
 * refused while the buffer is shared. The free functions use nothing but the interface and so work
 * on either side's buffers.
 */
#include "independent_host/host_byte_buffer.h"

#include <cstring>

namespace independent_host {

HostByteBuffer HostByteBuffer::OfText(std::string_view text)
{
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return HostByteBuffer(std::move(bytes));
}

std::unique_ptr<HostByteBuffer> HostByteBuffer::NewText(std::string_view text)
{
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return std::make_unique<HostByteBuffer>(std::move(bytes));
}

std::string HostByteBuffer::Text() const
{
    std::string text(bytes.begin(), bytes.end());
    // Without a NUL, find gives npos and substr keeps everything.
    return text.substr(0, text.find('\0'));
}

zx8::Result ZX8_CALL HostByteBuffer::Read(uint8_t** data, uint32_t* size)
{
    if (data == nullptr || size == nullptr) return zx8::E_POINTER;
    *data = Data();
    *size = Size();
    return zx8::S_OK;
}

zx8::Result ZX8_CALL HostByteBuffer::Assign(const uint8_t* data, uint32_t count)
{
    Record("Assign(" + std::to_string(count) + ")");
    if (Refs() > 1) return zx8::E_UNEXPECTED_CALL;
    if (data == nullptr && count > 0) return zx8::E_POINTER;
    // Null data gets here only with a count of 0, which empties the buffer.
    bytes.assign(data, data + count);
    return zx8::S_OK;
}

zx8::Result ZX8_CALL HostByteBuffer::Resize(uint32_t size)
{
    Record("Resize(" + std::to_string(size) + ")");
    if (Refs() > 1) return zx8::E_UNEXPECTED_CALL;
    // Bytes gained by growing are zero.
    bytes.resize(size);
    return zx8::S_OK;
}

std::string BufferText(zx8::IByteBuffer* buffer)
{
    if (buffer == nullptr) return {};
    const uint8_t* data = buffer->Data();
    const uint32_t size = buffer->Size();
    if (data == nullptr) return {};
    // The search is bounded by size because a buffer need not contain a NUL.
    const void* nul = std::memchr(data, 0, size);
    const size_t length = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
    return std::string(reinterpret_cast<const char*>(data), length);
}

bool HoldsText(zx8::IByteBuffer* buffer)
{
    if (buffer == nullptr || buffer->Data() == nullptr) return false;
    return std::memchr(buffer->Data(), 0, buffer->Size()) != nullptr;
}

}  // namespace independent_host
