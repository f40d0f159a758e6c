#pragma once
// The host's byte buffer. Texts travel with their NUL, which Size counts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/com_object.h"
#include "interfaces/byte_buffer.h"

namespace zx8host {

class HostByteBuffer final : public ComObject<zx8::IByteBuffer> {
public:
    HostByteBuffer() = default;

    zx8::Result ZX8_CALL Read(uint8_t** data, uint32_t* size) noexcept override;
    // Assign and Resize change only an unshared buffer, as the plug-in's own do.
    zx8::Result ZX8_CALL Assign(const uint8_t* data, uint32_t count) noexcept override;
    zx8::Result ZX8_CALL Resize(uint32_t size) noexcept override;
    uint32_t ZX8_CALL Size() noexcept override;
    uint8_t* ZX8_CALL Data() noexcept override;

private:
    // Buffers may have carried a password: the bytes are wiped before they go back.
    ~HostByteBuffer() override;
    bool Shared() noexcept;
    void Wipe() noexcept;

    std::vector<uint8_t> bytes;
};

// A buffer holding a copy of the bytes; empty only when memory ran out.
Ref<zx8::IByteBuffer> MakeBytes(const void* data, size_t count);
// A buffer holding the text and its NUL.
Ref<zx8::IByteBuffer> MakeText(std::string_view text);
// The text of a buffer up to its NUL, never past its size; empty for null.
std::string TextOf(zx8::IByteBuffer* buffer);

// Overwrites a string's characters in a way the optimiser keeps.
void WipeString(std::string& text) noexcept;

}  // namespace zx8host
