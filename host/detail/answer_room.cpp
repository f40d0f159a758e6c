#include "host/detail/answer_room.h"

#include <optional>
#include <string_view>

#include "host/property_set.h"
#include "host/sendable.h"
#include "interfaces/names.h"

namespace zx8::host::detail {

namespace {

// The plug-in's room for the answer, its NUL excluded, and for one value.
constexpr size_t kAnswerRoom = 1023;
constexpr size_t kValueRoom = 255;

// The answer's length for a user name of this length: the scheme, then
// username="", GUID="", realm="", nonce="" and response="" with 32 digits, comma
// separated.
size_t AnswerLength(size_t user, size_t guid, size_t realm, size_t nonce)
{
    return 4 + (10 + user + 2) + (7 + guid + 2) + (8 + realm + 2) + (8 + nonce + 2) + (11 + 32 + 2) - 1;
}

// A value the answer can carry in quotes; nothing when it is absent.
std::string ValueProblem(const std::optional<std::string>& value, const char* what)
{
    if (!value) return std::string("the challenge names no ") + what;
    if (value->size() > kValueRoom) return std::string("the challenge's ") + what + " is longer than 255 characters";
    if (value->find_first_of("\"\r\n") != std::string::npos)
        return std::string("the challenge's ") + what + " holds a character that would break the answer";
    return {};
}

struct Parts {
    std::optional<std::string> realm, nonce, guid;
};

Parts PartsOf(IPropertySet* prompt)
{
    return {ReadText(prompt, names::kRealm), ReadText(prompt, names::kNonce), ReadText(prompt, names::kGuid)};
}

}  // namespace

std::string ChallengeProblem(IPropertySet* prompt)
{
    const Parts parts = PartsOf(prompt);
    if (!parts.realm || parts.realm->empty()) return "the challenge names no realm";
    if (const std::string why = UnsendableMessage(*parts.realm, SendableKind::Realm); !why.empty())
        return "the challenge's realm cannot be answered: " + why;
    for (const auto& [value, what] : {std::pair{&parts.nonce, "nonce"}, std::pair{&parts.guid, "GUID"}}) {
        if (std::string why = ValueProblem(*value, what); !why.empty()) return why;
    }
    if (AnswerLength(1, parts.guid->size(), parts.realm->size(), parts.nonce->size()) > kAnswerRoom)
        return "the challenge's values leave no room for an answer of at most 1023 characters";
    return {};
}

std::string CredentialsProblem(IPropertySet* prompt, const Credentials& credentials)
{
    if (std::string why = UnsendableMessage(credentials.user, SendableKind::UserName); !why.empty()) return why;
    if (credentials.password.find('\0') != std::string::npos) return "the password holds a NUL character";
    const Parts parts = PartsOf(prompt);
    if (parts.realm && parts.nonce && parts.guid &&
        AnswerLength(credentials.user.size(), parts.guid->size(), parts.realm->size(), parts.nonce->size()) >
            kAnswerRoom)
        return "the user name makes the answer longer than 1023 characters";
    return {};
}

}  // namespace zx8::host::detail
