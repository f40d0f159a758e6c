#pragma once
// Answers to zx8-host serve's challenges, made by a client-side authenticator of
// the test (the kit's client facade on the module), and the pieces of a raw
// HTTP exchange the serve tests take apart.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace hostprog {

// The Authorization value answering the challenge as the user with the password.
std::string AnswerChallenge(const std::string& challenge, const std::string& user, const std::string& password);

// The quoted nonce of a challenge, and the challenge with another nonce.
std::string NonceOf(const std::string& challenge);
std::string WithNonce(const std::string& challenge, const std::string& nonce);
// A nonce of the form protocol.md describes for this server, issued at the Unix time.
std::string NonceIssuedAt(int64_t unixSeconds, int32_t random = 424242);

// A TCP connection to the loopback port from the given loopback source address
// (127.0.0.2, ...), so that many connections need not share one address; -1 on failure.
int ConnectFrom(const char* source, int port);

// The resident set of a process, in KiB.
long ResidentKiB(pid_t pid);

}  // namespace hostprog
