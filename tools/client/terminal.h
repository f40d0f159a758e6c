#pragma once
// Reading a user name and a password: from the terminal (the password without
// echo) or, for scripts, the password as one line of standard input. A
// password never comes from an argument and is never printed.

#include <cstddef>
#include <optional>
#include <string>

namespace zx8tool {

// True when the program can talk to a terminal.
bool HaveTerminal();
// Writes a line to the terminal, or to standard error without one.
void TellTerminal(const std::string& text);
// Asks on the terminal; nothing when there is none or input ended.
std::optional<std::string> AskLine(const std::string& prompt);
// The password without echo, into one buffer of kSecretRoom bytes, core dumps off.
std::optional<std::string> AskSecret(const std::string& prompt);
// One line of standard input, without its line end; nothing at end of input.
// For a password: read into one buffer of kSecretRoom bytes, core dumps off.
std::optional<std::string> ReadStdinLine();
// One line from the descriptor appended to `line`, without its line end, keeping
// at most `longest` characters (the rest of the line is read and dropped), so a
// buffer with that room is never grown. Nothing at the end of input or on an
// error, `line` wiped.
std::optional<std::string> ReadLineFrom(int fd, std::string line, size_t longest);

}  // namespace zx8tool
