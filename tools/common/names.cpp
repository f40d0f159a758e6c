#include "tools/common/names.h"

#include "tools/common/tool_error.h"

namespace zx8tool {

namespace {

void CheckText(const std::string& text, const char* what, bool allowColon)
{
    if (text.empty()) throw ToolError(kUsage, std::string("the ") + what + " is empty");
    if (text.size() > 255) throw ToolError(kUsage, std::string("the ") + what + " is longer than 255 characters");
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) throw ToolError(kUsage, std::string("the ") + what + " holds a control character");
        if (c == '"') throw ToolError(kUsage, std::string("the ") + what + " holds a double quote");
        if (c == ':' && !allowColon) throw ToolError(kUsage, std::string("the ") + what + " holds a colon");
    }
}

}  // namespace

void CheckUserName(const std::string& name) { CheckText(name, "user name", false); }
void CheckRealm(const std::string& realm) { CheckText(realm, "realm", true); }

void CheckPasswordFits(const std::string& user, const std::string& realm, const std::string& password)
{
    // name:realm:password and its NUL fill at most 1024 bytes.
    if (user.size() + realm.size() + password.size() + 2 > 1023)
        throw ToolError(kUserError, "the password is too long for this user name and realm");
}

}  // namespace zx8tool
