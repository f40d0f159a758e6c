#pragma once
// `user check` (is this the user's password?) and `user add --batch` (many users
// from a file): both make the stored digest through the plug-in, as `add` does,
// and never take a password from an argument.

#include <string>

#include "tools/cli/commands.h"

namespace zx8tool {

// The password (terminal, or one line of standard input) against the stored digest:
// kOk when it is the user's, ToolError kRefused when not, kUserError without such a user.
int CheckUserPassword(const Globals& globals, const std::string& store, const std::string& realm,
                      const std::string& name, bool passwordStdin);

// Adds every "name:password" line of the file ("-": standard input), blank lines
// skipped. Every line is checked, and no name may be in the store already, before
// the first is added.
int AddUsersFromFile(const Globals& globals, const std::string& store, const std::string& realm,
                     const std::string& file);

}  // namespace zx8tool
