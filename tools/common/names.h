#pragma once
// What a ZX8 header can carry as a user name or realm, checked where a name
// first enters the program so that nothing is stored that can never log in.

#include <string>

namespace zx8tool {

// 1 to 255 characters, no control characters and no double quote; user names
// have no colon either, since the stored digest joins name, realm and password
// with colons. Throw ToolError (kUsage).
void CheckUserName(const std::string& name);
void CheckRealm(const std::string& realm);
// Throws ToolError (kUserError) when the digest's composition would not fit.
void CheckPasswordFits(const std::string& user, const std::string& realm, const std::string& password);

}  // namespace zx8tool
