#pragma once
// Known ZX8 values that peers agree on, computed outside the plug-in: a
// stored digest and the responses built on it.

#include <string>

#include "interfaces/names.h"

namespace independent_host::vectors {

// A stored digest's or response's form: 32 lowercase hexadecimal digits.
inline bool IsLowerHexDigest(const std::string& text)
{
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

inline constexpr const char* kUser = "alice";
inline constexpr const char* kPassword = "wonderland";
inline constexpr const char* kRealm = "Sales Media";
// MD5 of "alice:Sales Media:wonderland".
inline constexpr const char* kStoredDigest = "39d7cd66b9e7d0bedb509780dff8170f";
inline constexpr const char* kStoredDigestEmptyPassword = "d416c4a9c32d80b641b3554d29207248";
inline constexpr const char* kStoredDigestEmptyRealm = "688ca14679c2f285aa88cdd63290ae6c";

// Nonce 93422351220 (the nonce pair 934223, 51220) with the GUIDLESS_CLIENT GUID.
inline constexpr const char* kNonce = "93422351220";
inline constexpr const char* kGuidless = zx8::names::kGuidlessClient;
inline constexpr const char* kResponse = "30c412d59bb18f52bc85fed4ca9237ca";
inline constexpr const char* kAnswer =
    "ZX8 username=\"alice\", GUID=\"GUIDLESS_CLIENT\", realm=\"Sales Media\", nonce=\"93422351220\", "
    "response=\"30c412d59bb18f52bc85fed4ca9237ca\"";

// The response an answer over a stored digest of 32 zeros carries, with the nonce
// above: what a server checks an unknown user's answer against must not let it in.
inline constexpr const char* kZeroDigestResponse = "eafa08ba0ca999a7e3026d73bd29d80f";

// Nonce -17 (the pair -1, 7) with a client's own GUID.
inline constexpr const char* kShortNonce = "-17";
inline constexpr const char* kGuid = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
inline constexpr const char* kGuidResponse = "b026948f4676334ce739025484d0dca9";

}  // namespace independent_host::vectors
