#pragma once
// Keeping secrets out of places they would outlive the program in: passwords
// are read into one buffer of a fixed room (never grown, so never copied by a
// reallocation) and wiped by their owners; the process makes no core dump.

#include <cstddef>
#include <string>

namespace zx8tool {

// A password line longer than this is cut short there (and then too long for any
// composition); reading never grows a password's buffer.
inline constexpr std::size_t kSecretRoom = 4096;

// An empty string whose buffer already has kSecretRoom bytes of room.
std::string SecretBuffer();

// Sets the core file size limit to zero (soft and hard) and marks the process not
// dumpable, for the rest of its life: its memory holds passwords and stored
// digests. Safe to call again.
void KeepSecretsOutOfCoreDumps() noexcept;

}  // namespace zx8tool
