#pragma once
// The credential prompt of the command-line client: shows the plug-in's prompt
// text and reads the user's answer, from the terminal or standard input. What was
// given is kept for the run, so that a later challenge of the same realm (a
// redirect, another request of a stream) is answered without asking again.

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
    PromptSource() = default;
    PromptSource(const PromptSource&) = delete;
    PromptSource& operator=(const PromptSource&) = delete;
    ~PromptSource();  // wipes the kept password

    std::optional<std::string> user;  // asked for on the terminal when absent, then kept
    bool passwordStdin = false;
    // Given by the program itself (the demo), or the one given for passwordRealm;
    // kept for the run, wiped at its end.
    std::optional<std::string> password;
    std::optional<std::string> passwordRealm;      // the realm the kept password was given for; none: the first asked
    std::string uri;                               // fills %URI% in the prompt text
    std::function<void(const std::string&)> show;  // where the prompt set is shown; none: the terminal
    std::exception_ptr failure;                    // what went wrong while asking
};

// The prompter of a source; safe for one prompt at a time.
Prompter MakePrompter(std::shared_ptr<PromptSource> source);

}  // namespace zx8tool
