#pragma once
// Reads a fuzzer's input front to back: control bytes first, then the payload.
// Past the end every read gives zeros and empty byte runs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zx8fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data(data), size(size) {}

    bool Empty() const { return position >= size; }
    uint8_t Byte() { return Empty() ? 0 : data[position++]; }
    uint32_t Word()
    {
        uint32_t word = 0;
        for (int i = 0; i < 4; ++i) word = (word << 8) | Byte();
        return word;
    }
    // Up to `count` bytes, fewer at the end.
    std::vector<uint8_t> Bytes(size_t count)
    {
        const size_t taken = count < Remaining() ? count : Remaining();
        std::vector<uint8_t> bytes(data + position, data + position + taken);
        position += taken;
        return bytes;
    }
    // A run whose length is the next byte.
    std::vector<uint8_t> ShortBytes() { return Bytes(Byte()); }
    std::string ShortText()
    {
        const std::vector<uint8_t> bytes = ShortBytes();
        return std::string(bytes.begin(), bytes.end());
    }
    std::vector<uint8_t> Rest() { return Bytes(Remaining()); }
    size_t Remaining() const { return Empty() ? 0 : size - position; }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

}  // namespace zx8fuzz
