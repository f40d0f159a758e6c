#pragma once
// Bytes from the system's random generator (getrandom on Linux, BCryptGenRandom
// on Windows), for nonces and client GUIDs; and the client GUID's forms.

#include <cstddef>
#include <string>

namespace zx8::host {

// Fills the area; false when the system gives no randomness.
bool RandomBytes(void* out, size_t count) noexcept;

// A new GUID text {XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX} (version 4); empty
// without randomness.
std::string NewGuidText();

// The scrambled form the GUID preference holds, and back.
std::string ScrambledGuid(const std::string& guid);
std::string UnscrambledGuid(const std::string& scrambled);

}  // namespace zx8::host
