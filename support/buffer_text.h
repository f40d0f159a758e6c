#pragma once
// Reading a buffer as the NUL-terminated text it carries, from any IByteBuffer,
// the host's own included.

#include <cstring>

#include "interfaces/byte_buffer.h"

namespace zx8 {

// The text a buffer carries, never read past Size(): its Data() when a NUL lies
// within its Size() bytes, else null (null buffer, no bytes, or no NUL).
inline const char* BufferText(IByteBuffer* buffer)
{
    if (buffer == nullptr) return nullptr;
    const uint32_t size = buffer->Size();
    const uint8_t* data = buffer->Data();
    if (size == 0 || data == nullptr || std::memchr(data, 0, size) == nullptr) return nullptr;
    return reinterpret_cast<const char*>(data);
}

}  // namespace zx8
