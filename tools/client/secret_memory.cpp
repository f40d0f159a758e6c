/*
 * Reserves a secret's room before any byte is read, and turns core dumps off by both limit and
 * process flag.
 */
#include "tools/client/secret_memory.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace zx8tool {

std::string SecretBuffer()
{
    std::string buffer;
    buffer.reserve(kSecretRoom);
    return buffer;
}

void KeepSecretsOutOfCoreDumps() noexcept
{
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace zx8tool
