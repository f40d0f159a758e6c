#pragma once
// Bytes from the system's random source, for nonces and client GUIDs.

#include <cstddef>
#include <string>

namespace zx8host {

// Fills the area; false (with the reason) when the system gives no randomness.
bool RandomBytes(void* out, size_t count, std::string* error = nullptr);

// A new GUID text of the form {XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX} (version 4).
std::string NewGuidText();

}  // namespace zx8host
