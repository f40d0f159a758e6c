#include "tools/client/client_prompt.h"

#include "host/byte_buffer.h"
#include "interfaces/names.h"
#include "tools/client/password_input.h"
#include "tools/client/terminal.h"
#include "tools/common/names.h"
#include "tools/common/tool_error.h"

namespace zx8tool {

Prompter MakePrompter(std::shared_ptr<PromptSource> source)
{
    return [source](const zx8::host::Prompt& prompt) -> std::optional<zx8::host::Credentials> {
        zx8::host::Credentials answer;
        try {
            const std::string text = zx8::host::FillPrompt(prompt, source->uri);
            if (source->show) {
                source->show("prompt set from the plug-in:");
                for (const auto& [name, value] : prompt.texts) {
                    source->show("    " + name + " = \"" + (name == zx8::names::kPrompt ? text : value) + "\"");
                }
            } else if (!source->passwordStdin && HaveTerminal()) {
                TellTerminal(text);
            }
            if (source->user) {
                answer.user = *source->user;
            } else if (std::optional<std::string> typed = AskLine("User name: ")) {
                answer.user = *typed;
            } else {
                throw ToolError(kUsage, "no user name: give one with --user");
            }
            CheckUserName(answer.user);
            if (source->password) {
                answer.password = std::move(*source->password);
                zx8::host::WipeString(*source->password);
                source->password.reset();
            } else {
                answer.password = ReadPassword(source->passwordStdin, false, "Password: ");
            }
        } catch (...) {
            source->failure = std::current_exception();
            zx8::host::WipeString(answer.password);
            return std::nullopt;
        }
        return answer;
    };
}

}  // namespace zx8tool
