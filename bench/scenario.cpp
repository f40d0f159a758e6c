/*
 * Composes the texts that go into the two digests and into the challenge and answer headers. An
 * answer is built from the inside out: the stored digest is hashed first, and its hex text, not
 * raw bytes, begins the response input.
 */
#include "scenario.h"

#include <cstdint>

#include "zx8/formulas.h"
#include "zx8/md5.h"

namespace zx8::bench::scenario {

std::string StoredDigestInput(const std::string& user, const std::string& realm, const std::string& password)
{
    return user + ":" + realm + ":" + password;
}

std::string ResponseInput(const std::string& storedDigest, const std::string& nonce, const std::string& guid)
{
    return storedDigest + nonce + guid + kResponseFixedText;
}

std::string Md5Text(const std::string& bytes)
{
    // Room for 32 hex digits and the ending zero that the conversion to std::string needs.
    char text[33];
    MD5Hex(text, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    return text;
}

std::string StoredDigest() { return Md5Text(StoredDigestInput(kUser, kRealm, kPassword)); }

std::string Challenge() { return std::string("ZX8 realm=\"") + kRealm + "\", nonce=\"" + kNonce + "\""; }

std::string Answer(const std::string& guid)
{
    const std::string response = Md5Text(ResponseInput(StoredDigest(), kNonce, guid));
    return std::string("ZX8 username=\"") + kUser + "\", GUID=\"" + guid + "\", realm=\"" + kRealm + "\", nonce=\"" +
           kNonce + "\", response=\"" + response + "\"";
}

}  // namespace zx8::bench::scenario
