#pragma once
// What the subcommands share: loading the plug-in, failing with an exit code
// and a message, checking names, reading passwords.

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "exit_codes.h"
#include "host/module.h"
#include "interfaces/result.h"
#include "tools/answer_thread.h"
#include "tools/user_store.h"

namespace zx8tool {

// Ends the subcommand: main prints the message and exits with the code.
class ToolError : public std::runtime_error {
public:
    ToolError(int code, const std::string& message) : std::runtime_error(message), code(code) {}
    const int code;
};

// The folder of the running program.
std::filesystem::path ExecutableDirectory();
// The module next to the program (the build's zx8auth.so), else the installed one.
std::filesystem::path DefaultPluginPath();
// Loads the module and checks that it is a ZX8 authenticator; throws ToolError (kPluginError).
std::unique_ptr<zx8::host::Module> LoadPlugin(const std::string& path);

// A user name or realm that the ZX8 header can carry: 1 to 255 characters, no
// control characters and no double quote; user names have no colon either,
// since the stored digest joins name, realm and password with colons.
void CheckUserName(const std::string& name);
void CheckRealm(const std::string& realm);

// The password from standard input (one line) or the terminal without echo;
// confirm asks twice on a terminal. Throws ToolError when there is none.
std::string ReadPassword(bool fromStdin, bool confirm, const std::string& prompt);
// Throws ToolError when the digest's composition would not fit.
void CheckPasswordFits(const std::string& user, const std::string& realm, const std::string& password);

// Opens the store at the location for a subcommand, with its warnings on standard
// error; throws ToolError (kStoreError).
std::shared_ptr<UserStore> OpenStore(const std::string& location, StoreOpening opening = {});
// Throws ToolError (kRealmMismatch) when the store was made for another realm.
void CheckStoreRealm(const UserStore& store, const std::string& realm);

ReplyTiming TimingOf(const std::string& name);
std::string ResultText(zx8::Result result);

}  // namespace zx8tool
