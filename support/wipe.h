#pragma once
// Zeroing memory that held a secret (a password, a stored digest), in a way the
// optimiser cannot drop as a dead store, however soon the memory is freed.

#include <cstddef>

namespace zx8 {

void WipeBytes(void* area, std::size_t size) noexcept;

// A text area for a secret that wipes itself when it goes out of scope, on every
// path: a secret kept on the stack cannot be left behind by an early return.
template <std::size_t N>
class WipedText {
public:
    WipedText() noexcept = default;
    ~WipedText() { WipeBytes(area, N); }
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;

    char* Data() noexcept { return area; }
    const char* Data() const noexcept { return area; }

private:
    char area[N];
};

}  // namespace zx8
