#pragma once
// The one rule for the names a host hands the plug-in to send: a user name or a
// realm travels inside a quoted header value, so it must fit there whole. Checked
// where a value first enters (provisioning, the client's credentials, the server's
// realm), so that nothing is kept that could never be sent.

#include <cstddef>
#include <string>
#include <string_view>

namespace zx8::host {

enum class SendableKind { UserName, Realm };

enum class Unsendable {
    None,              // it can be sent
    Empty,             // nothing to send
    TooLong,           // over kMaxSendableLength characters
    ControlCharacter,  // below 0x20 (CR, LF, NUL, ...) or DEL
    DoubleQuote,       // would end the quoted value early
    Colon,             // user names only: the stored digest's formula separates with it
};

inline constexpr size_t kMaxSendableLength = 255;

// Why the text cannot be sent as that kind of value; Unsendable::None when it can.
Unsendable CheckSendable(std::string_view text, SendableKind kind) noexcept;
// "user name", "realm".
const char* SendableKindName(SendableKind kind) noexcept;
// "is empty", "holds a double quote", ...; empty for Unsendable::None.
const char* UnsendableText(Unsendable why) noexcept;
// The whole sentence for a message, e.g. "the user name holds a colon"; empty when
// the text can be sent.
std::string UnsendableMessage(std::string_view text, SendableKind kind);

}  // namespace zx8::host
