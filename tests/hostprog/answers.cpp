/*
 * Answers a challenge through the kit's client on a module loaded once, cuts nonces out of
 * challenge texts or swaps them, and gives the tests raw loopback sockets and a memory reading.
 * WithNonce relies on NonceOf to find the value it replaces. The functions share no state but the
 * loaded module.
 */
#include "answers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "host/client.h"
#include "host/module.h"

namespace hostprog {

namespace {

// The static is built on the first call and lives to the end of the process. A module that failed
// to load makes each call throw.
const zx8::host::Module& TestModule()
{
    static const zx8::host::Module module = zx8::host::Module::Load(ZX8_MODULE_PATH);
    if (!module) throw std::runtime_error(module.Message());
    return module;
}

}  // namespace

std::string AnswerChallenge(const std::string& challenge, const std::string& user, const std::string& password)
{
    const zx8::host::Client client(TestModule(), zx8::host::ClientOptions{});
    const zx8::host::ClientAnswer answer =
        client.Answer(challenge, zx8::host::CredentialsCallback([&](const zx8::host::Prompt&) {
                          return std::optional<zx8::host::Credentials>(zx8::host::Credentials{user, password});
                      }));
    if (answer.authorization.empty()) throw std::runtime_error("no answer: " + answer.detail);
    return answer.authorization;
}

std::string NonceOf(const std::string& challenge)
{
    const size_t start = challenge.find("nonce=\"");
    if (start == std::string::npos) return {};
    // The 7 is the length of nonce=" and its quote, so nonce="15" gives 15.
    const size_t end = challenge.find('"', start + 7);
    return challenge.substr(start + 7, end - start - 7);
}

std::string WithNonce(const std::string& challenge, const std::string& nonce)
{
    const std::string old = NonceOf(challenge);
    std::string changed = challenge;
    changed.replace(changed.find(old), old.size(), nonce);
    return changed;
}

// For 1767225610 and 42 the parts are 1000000010 and 42, giving 100000001042.
std::string NonceIssuedAt(int64_t unixSeconds, int32_t random)
{
    // Seconds since 2026-01-01 plus 1 000 000 000, then the random number.
    return std::to_string(unixSeconds - 1767225600 + 1000000000) + std::to_string(random);
}

int ConnectFrom(const char* source, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    // Binding before connecting fixes the source address; the local port stays 0, so the system
    // picks one.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

long ResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        // Skips the rest of a line whose first word is not the key.
        status.ignore(1 << 20, '\n');
    }
    // Reached when the process is gone or its status has no VmRSS line.
    return -1;
}

}  // namespace hostprog
