// The one user, realm and challenge every exchange benchmark uses, and the texts that
// the plug-in composes and hashes for them, worked out here on the host's side.
#pragma once

#include <string>

namespace zx8::bench::scenario {

inline constexpr const char* kUser = "alice";
inline constexpr const char* kPassword = "wonderland";
inline constexpr const char* kRealm = "Sales Media";
inline constexpr const char* kNonce = "93422351220";  // the pair 934223, 51220 of LeanContext
inline constexpr const char* kGuidless = "GUIDLESS_CLIENT";
// A client's own GUID, for the client that keeps one in its preferences.
inline constexpr const char* kGuid = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";

// What the two digests hash.
std::string StoredDigestInput(const std::string& user, const std::string& realm, const std::string& password);
std::string ResponseInput(const std::string& storedDigest, const std::string& nonce, const std::string& guid);

std::string Md5Text(const std::string& bytes);
std::string StoredDigest();  // of kUser, kRealm, kPassword

// The challenge the server sends and the answer the client writes to it, for a GUID.
std::string Challenge();
std::string Answer(const std::string& guid);

}  // namespace zx8::bench::scenario
