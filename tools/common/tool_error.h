#pragma once
// The one error a subcommand ends with: a message for the operator and the exit
// code that says what kind of failure it was. main prints the message and exits.

#include <stdexcept>
#include <string>

#include "tools/common/exit_codes.h"

namespace zx8tool {

class ToolError : public std::runtime_error {
public:
    ToolError(int code, const std::string& message) : std::runtime_error(message), code(code) {}
    const int code;
};

}  // namespace zx8tool
