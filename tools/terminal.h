#pragma once
// Reading a user name and a password: from the terminal (the password without
// echo) or, for scripts, the password as one line of standard input. A
// password never comes from an argument and is never printed.

#include <optional>
#include <string>

namespace zx8tool {

// True when the program can talk to a terminal.
bool HaveTerminal();
// Writes a line to the terminal, or to standard error without one.
void TellTerminal(const std::string& text);
// Asks on the terminal; nothing when there is none or input ended.
std::optional<std::string> AskLine(const std::string& prompt);
std::optional<std::string> AskSecret(const std::string& prompt);
// One line of standard input, without its line end; nothing at end of input.
std::optional<std::string> ReadStdinLine();

}  // namespace zx8tool
