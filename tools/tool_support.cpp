/*
 * Helpers the subcommands call around their real work: finding and loading the module, vetting
 * names and passwords, opening a store. They keep no state between calls, and a check that fails
 * throws ToolError with its exit code, so callers need not test results. A password is handled in
 * order: CheckUserName and CheckRealm bound the first two parts, ReadPassword fetches the third,
 * and CheckPasswordFits measures all three together.
 */
#include "tool_support.h"

#include <cstdio>
#include <iostream>

#include "host/byte_buffer.h"
#include "terminal.h"

namespace zx8tool {

namespace fs = std::filesystem;

fs::path ExecutableDirectory()
{
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read, the current directory stands in for the program's folder.
    return ec ? std::filesystem::current_path() : self.parent_path();
}

fs::path DefaultPluginPath()
{
    const fs::path here = ExecutableDirectory();
    const fs::path beside = here / ZX8_MODULE_FILE_NAME;
    // With an error_code, a probe that fails counts as "not there" instead of throwing.
    std::error_code ec;
    if (fs::exists(beside, ec)) return beside;
    const fs::path installed = (here / ZX8_MODULE_FROM_PROGRAM / ZX8_MODULE_FILE_NAME).lexically_normal();
    if (fs::exists(installed, ec)) return installed;
    // Neither file exists, so the load is tried on the path beside the program and reports its
    // failure there.
    return beside;
}

std::unique_ptr<zx8::host::Module> LoadPlugin(const std::string& path)
{
    auto module = std::make_unique<zx8::host::Module>(
        zx8::host::Module::Load(path.empty() ? DefaultPluginPath() : fs::path(path)));
    if (!module->Loaded())
        throw ToolError(kPluginError, module->Message() + (path.empty() ? " (choose one with --plugin PATH)" : ""));
    return module;
}

namespace {

void CheckText(const std::string& text, const char* what, bool allowColon)
{
    if (text.empty()) throw ToolError(kUsage, std::string("the ") + what + " is empty");
    if (text.size() > 255) throw ToolError(kUsage, std::string("the ") + what + " is longer than 255 characters");
    // The bytes are read unsigned: as signed char, UTF-8 bytes from 0x80 up would be negative and
    // pass for control characters.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) throw ToolError(kUsage, std::string("the ") + what + " holds a control character");
        if (c == '"') throw ToolError(kUsage, std::string("the ") + what + " holds a double quote");
        if (c == ':' && !allowColon) throw ToolError(kUsage, std::string("the ") + what + " holds a colon");
    }
}

}  // namespace

void CheckUserName(const std::string& name) { CheckText(name, "user name", false); }
void CheckRealm(const std::string& realm) { CheckText(realm, "realm", true); }

std::string ReadPassword(bool fromStdin, bool confirm, const std::string& prompt)
{
    std::optional<std::string> password;
    if (fromStdin) {
        password = ReadStdinLine();
        if (!password) throw ToolError(kUserError, "no password on standard input");
    } else {
        if (!HaveTerminal())
            throw ToolError(kUsage, "no terminal to ask for the password on; give it with --password-stdin");
        password = AskSecret(prompt);
        if (!password) throw ToolError(kUserError, "no password was given");
        if (confirm) {
            std::optional<std::string> again = AskSecret("Again: ");
            // Input that ends at the second prompt counts as a mismatch. The copy is wiped before
            // the throw, since a string's destructor does not clear its memory.
            const bool same = again && *again == *password;
            if (again) zx8::host::WipeString(*again);
            if (!same) {
                zx8::host::WipeString(*password);
                throw ToolError(kUserError, "the two passwords differ");
            }
        }
    }
    if (password->empty()) throw ToolError(kUserError, "the password is empty");
    if (password->find('\0') != std::string::npos) {
        zx8::host::WipeString(*password);
        throw ToolError(kUserError, "the password holds a NUL character");
    }
    return std::move(*password);
}

// The 2 stands for the two colons. With a 10-byte name and a 20-byte realm, a password of 991
// bytes gives 1023 and passes; 992 is refused.
void CheckPasswordFits(const std::string& user, const std::string& realm, const std::string& password)
{
    // name:realm:password and its NUL fill at most 1024 bytes.
    if (user.size() + realm.size() + password.size() + 2 > 1023)
        throw ToolError(kUserError, "the password is too long for this user name and realm");
}

std::shared_ptr<UserStore> OpenStore(const std::string& location, StoreOpening opening)
{
    // A caller's own warning handler is kept; only an unset one gets the standard error default.
    if (!opening.warn)
        opening.warn = [](const std::string& warning) { std::cerr << "zx8-host: warning: " << warning << "\n"; };
    try {
        return OpenUserStore(location, opening);
    } catch (const UserStoreError& e) {
        throw ToolError(e.kind == UserStoreError::Kind::BadLocation ? kUsage : kStoreError, e.what());
    }
}

void CheckStoreRealm(const UserStore& store, const std::string& realm)
{
    if (store.Realm() != realm)
        throw ToolError(kRealmMismatch, "realm mismatch: store " + store.Location() + " holds digests for realm \"" +
                                            store.Realm() + "\", not \"" + realm + "\"");
}

// Any name but "inline" means Deferred, so the option parser has to reject misspellings first.
ReplyTiming TimingOf(const std::string& name) { return name == "inline" ? ReplyTiming::Inline : ReplyTiming::Deferred; }

std::string ResultText(zx8::Result result)
{
    if (const char* name = zx8::ResultCodeName(result)) return name;
    // "0x", eight digits and the NUL take 11 of the 16 bytes; an unnamed code 26 gives 0x0000001A.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
}

}  // namespace zx8tool
