// Preloaded into a server under test: its first ZX8_ACCEPT_FAILURES calls of
// accept4() fail with EPERM, as they may behind a firewall, and the rest are
// the system's own. (A sanitizer's interceptor in the program comes before a
// preloaded library: this one is then never called.)

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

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
        // Told on standard error, so that a test sees that this accept4 is the one called.
        static const char note[] = "accept_faults: accept4 fails with EPERM\n";
        (void)!::write(2, note, sizeof note - 1);
        errno = EPERM;
        return -1;
    }
    return real(fd, address, size, flags);
}
