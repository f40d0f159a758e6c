// Preloaded into a server under test: its first ZX8_ACCEPT_FAILURES calls of
// accept4() fail with EPERM, as they may behind a firewall, and the rest are
// the system's own.

#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

int Wanted()
{
    const char* wanted = std::getenv("ZX8_ACCEPT_FAILURES");
    return wanted != nullptr ? std::atoi(wanted) : 0;
}

std::atomic<int> failures{Wanted()};

}  // namespace

extern "C" __attribute__((visibility("default"))) int accept4(int fd, sockaddr* address, socklen_t* size, int flags)
{
    using Accept = int (*)(int, sockaddr*, socklen_t*, int);
    static const Accept real = reinterpret_cast<Accept>(::dlsym(RTLD_NEXT, "accept4"));
    if (failures.fetch_sub(1) > 0) {
        errno = EPERM;
        return -1;
    }
    return real(fd, address, size, flags);
}
