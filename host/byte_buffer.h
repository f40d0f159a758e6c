#pragma once
// The kit's byte buffer. A text travels with its NUL, which Size counts; a text
// the plug-in hands over may lie in a larger buffer and ends at its first NUL.

#include <cstdint>
#include <string>
#include <string_view>

#include "host/object.h"
#include "interfaces/byte_buffer.h"

namespace zx8::host {

class ByteBuffer final : public Object<IByteBuffer> {
public:
    ByteBuffer() = default;

    Result ZX8_CALL Read(uint8_t** data, uint32_t* size) noexcept override;
    // Assign and Resize change only an unshared buffer, as the plug-in's own do.
    Result ZX8_CALL Assign(const uint8_t* data, uint32_t count) noexcept override;
    Result ZX8_CALL Resize(uint32_t size) noexcept override;
    uint32_t ZX8_CALL Size() noexcept override;
    uint8_t* ZX8_CALL Data() noexcept override;

    // The text and its NUL in place of the contents, as MakeText makes it; only an
    // unshared buffer changes.
    Result AssignText(std::string_view text) noexcept;

private:
    // A buffer may have carried a password: its bytes are wiped before they go back.
    ~ByteBuffer() override;
    // Moves to storage of at least `capacity` bytes, keeping the first `keep`.
    bool Reserve(uint32_t capacity, uint32_t keep) noexcept;

    // Texts of a header line or a digest fit within the object: one allocation each.
    static constexpr uint32_t kInline = 160;
    uint8_t* bytes = local;
    uint32_t size = 0;
    uint32_t capacity = kInline;
    uint8_t local[kInline] = {};
};

// A buffer holding a copy of the bytes; empty only when memory ran out.
ComPtr<IByteBuffer> MakeBytes(const void* data, size_t count) noexcept;
// A buffer holding the text and its NUL.
ComPtr<IByteBuffer> MakeText(std::string_view text) noexcept;
// The text of a buffer up to its first NUL, never past its Size; empty for null.
std::string TextOf(IByteBuffer* buffer);
// The same without a copy; valid while the buffer is held and unchanged.
std::string_view TextView(IByteBuffer* buffer) noexcept;

// Overwrites memory in a way the optimiser keeps.
void WipeBytes(void* data, size_t count) noexcept;
// Overwrites a string's characters and empties it.
void WipeString(std::string& text) noexcept;

}  // namespace zx8::host
