#pragma once
// A password for a subcommand: one line of standard input, or asked on the
// terminal without echo.

#include <string>

namespace zx8tool {

// confirm asks twice on a terminal. Throws ToolError when there is none, or it
// is empty or holds a NUL.
std::string ReadPassword(bool fromStdin, bool confirm, const std::string& prompt);

}  // namespace zx8tool
