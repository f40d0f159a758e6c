#include "tools/common/names.h"

#include "host/sendable.h"
#include "tools/common/tool_error.h"

namespace zx8tool {

namespace {

// The kit's rule, the one the plug-in's host side checks too.
void CheckText(const std::string& text, zx8::host::SendableKind kind)
{
    const std::string why = zx8::host::UnsendableMessage(text, kind);
    if (!why.empty()) throw ToolError(kUsage, why);
}

}  // namespace

void CheckUserName(const std::string& name) { CheckText(name, zx8::host::SendableKind::UserName); }
void CheckRealm(const std::string& realm) { CheckText(realm, zx8::host::SendableKind::Realm); }

void CheckPasswordFits(const std::string& user, const std::string& realm, const std::string& password)
{
    // name:realm:password and its NUL fill at most 1024 bytes.
    if (user.size() + realm.size() + password.size() + 2 > 1023)
        throw ToolError(kUserError, "the password is too long for this user name and realm");
}

}  // namespace zx8tool
