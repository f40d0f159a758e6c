#pragma once
// The nonces whose answers were accepted, each kept until it expires, so that
// an answer is accepted once. A server with one process keeps them in memory
// (MemoryUsedNonces); servers that share a store can share this set instead.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zx8tool {

class UsedNonceSet {
public:
    enum class Mark { Fresh, AlreadyUsed, Fault };
    virtual ~UsedNonceSet() = default;
    // Records a verified nonce (with its user, as the server forms the key) until
    // expiresAt (Unix seconds), answering whether it was new. Fault: the set could
    // not answer; the answer must not be accepted.
    virtual Mark Record(std::string_view nonce, int64_t expiresAt) = 0;
    // How many are remembered now (expired ones may still be counted until swept).
    virtual size_t Remembered() = 0;
};

}  // namespace zx8tool
