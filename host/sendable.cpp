/*
 * Decides whether a user name or realm can be sent, and words the reason when it cannot.
 * CheckSendable stops at the first rule broken, so a text with several faults reports one.
 * UnsendableMessage joins the kind's name and the reason, so the two must read as one sentence.
 */
#include "host/sendable.h"

namespace zx8::host {

Unsendable CheckSendable(std::string_view text, SendableKind kind) noexcept
{
    if (text.empty()) return Unsendable::Empty;
    // Counts bytes: 128 two-byte characters make 256 and are refused.
    if (text.size() > kMaxSendableLength) return Unsendable::TooLong;
    // Unsigned, so UTF-8 bytes from 0x80 up never compare as negative and pass.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return Unsendable::ControlCharacter;
        if (c == '"') return Unsendable::DoubleQuote;
        if (c == ':' && kind == SendableKind::UserName) return Unsendable::Colon;
    }
    return Unsendable::None;
}

const char* SendableKindName(SendableKind kind) noexcept
{
    return kind == SendableKind::UserName ? "user name" : "realm";
}

const char* UnsendableText(Unsendable why) noexcept
{
    switch (why) {
        case Unsendable::None:
            return "";
        case Unsendable::Empty:
            return "is empty";
        case Unsendable::TooLong:
            return "is longer than 255 characters";
        case Unsendable::ControlCharacter:
            return "holds a control character";
        case Unsendable::DoubleQuote:
            return "holds a double quote";
        case Unsendable::Colon:
            return "holds a colon";
    }
    return "cannot be sent";
}

std::string UnsendableMessage(std::string_view text, SendableKind kind)
{
    const Unsendable why = CheckSendable(text, kind);
    if (why == Unsendable::None) return {};
    return std::string("the ") + SendableKindName(kind) + " " + UnsendableText(why);
}

}  // namespace zx8::host
