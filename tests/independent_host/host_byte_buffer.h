#pragma once
// The host's own byte buffer behind IByteBuffer, on a std::vector. Like the
// plug-in's, it refuses Assign and Resize while it is shared (more than one
// reference); it has no IBufferInspect.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "independent_host/host_object.h"
#include "interfaces/byte_buffer.h"

namespace independent_host {

class HostByteBuffer : public HostObject<zx8::IByteBuffer> {
public:
    HostByteBuffer() = default;
    explicit HostByteBuffer(std::vector<uint8_t> initial) : bytes(std::move(initial)) {}
    // A buffer holding the text and its NUL, as texts travel.
    static HostByteBuffer OfText(std::string_view text);
    static std::unique_ptr<HostByteBuffer> NewText(std::string_view text);

    const std::vector<uint8_t>& Bytes() const { return bytes; }
    // The bytes up to the first NUL (or all of them).
    std::string Text() const;

    zx8::Result ZX8_CALL Read(uint8_t** data, uint32_t* size) override;
    zx8::Result ZX8_CALL Assign(const uint8_t* data, uint32_t count) override;
    zx8::Result ZX8_CALL Resize(uint32_t size) override;
    uint32_t ZX8_CALL Size() override { return static_cast<uint32_t>(bytes.size()); }
    uint8_t* ZX8_CALL Data() override { return bytes.empty() ? nullptr : bytes.data(); }

private:
    std::vector<uint8_t> bytes;
};

// The text in any buffer, the host's or the plug-in's: its bytes up to the first
// NUL, never past Size(). Empty for a null buffer or one without bytes.
std::string BufferText(zx8::IByteBuffer* buffer);
// Whether a NUL lies within the buffer's Size(), so its Data() is a text.
bool HoldsText(zx8::IByteBuffer* buffer);

}  // namespace independent_host
