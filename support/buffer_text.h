#pragma once
// Reading a buffer as the NUL-terminated text it carries, from any IByteBuffer,
// the host's own included.

#include <cstddef>
#include <cstring>

#include "interfaces/byte_buffer.h"

namespace zx8 {

// The text a buffer carries, never read past Size(): its Data() when a NUL lies
// within its Size() bytes, else null (null buffer, no bytes, or no NUL). With its
// length (up to that NUL) in *length when there is a text; the search that finds
// the NUL gives it, so a caller that wants it needs no second pass.
inline const char* BufferText(IByteBuffer* buffer, size_t* length)
{
    if (buffer == nullptr) return nullptr;
    const uint32_t size = buffer->Size();
    const uint8_t* data = buffer->Data();
    if (size == 0 || data == nullptr) return nullptr;
    const void* end = std::memchr(data, 0, size);
    if (end == nullptr) return nullptr;
    *length = static_cast<size_t>(static_cast<const uint8_t*>(end) - data);
    return reinterpret_cast<const char*>(data);
}

inline const char* BufferText(IByteBuffer* buffer)
{
    size_t length = 0;
    return BufferText(buffer, &length);
}

}  // namespace zx8
