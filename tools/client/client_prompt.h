#pragma once
// The credential prompt of the command-line client: shows the plug-in's prompt
// text and reads the user's answer, from the terminal or standard input.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/client.h"

namespace zx8tool {

// Asks the user for credentials; nothing cancels.
using Prompter = std::function<std::optional<zx8::host::Credentials>(const zx8::host::Prompt&)>;

struct PromptSource {
    std::optional<std::string> user;  // asked for on the terminal when absent
    bool passwordStdin = false;
    std::optional<std::string> password;           // given by the program itself (the demo); wiped after use
    std::string uri;                               // fills %URI% in the prompt text
    std::function<void(const std::string&)> show;  // where the prompt set is shown; none: the terminal
    std::exception_ptr failure;                    // what went wrong while asking
};

Prompter MakePrompter(std::shared_ptr<PromptSource> source);

}  // namespace zx8tool
