#pragma once
// The one kind of error a subcommand ends with: a message for the operator and
// the exit code that says what kind of failure it was. The errors of the lower
// layers (a store that cannot be opened, an address that cannot be listened on,
// an engine that cannot start) are ToolErrors that carry their own code, so that
// main alone turns an error into an exit code and nobody re-maps one on the way.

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
