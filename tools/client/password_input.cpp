/*
 * Gets a password from one line of standard input or from the terminal, and throws a ToolError
 * instead of returning an unusable one. Both ways end in the same checks for an empty password and
 * for NUL. Typed text that is turned down is wiped before the throw.
 */
#include "tools/client/password_input.h"

#include <optional>

#include "host/byte_buffer.h"
#include "tools/client/terminal.h"
#include "tools/common/tool_error.h"

namespace zx8tool {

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
            // A second entry that was not given counts as different, and the comparison has to
            // come before the wipe.
            const bool same = again && *again == *password;
            if (again) zx8::host::WipeString(*again);
            if (!same) {
                zx8::host::WipeString(*password);
                throw ToolError(kUserError, "the two passwords differ");
            }
        }
    }
    if (password->empty()) throw ToolError(kUserError, "the password is empty");
    // A std::string can carry a NUL, but code that takes a C string would stop there and use a
    // shorter password.
    if (password->find('\0') != std::string::npos) {
        zx8::host::WipeString(*password);
        throw ToolError(kUserError, "the password holds a NUL character");
    }
    return std::move(*password);
}

}  // namespace zx8tool
