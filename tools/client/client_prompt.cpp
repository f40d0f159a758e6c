/*
 * Answers credential prompts from a PromptSource, asking the user only for what it does not hold
 * yet. The prompter shares ownership of the source and stores the name, password and realm there,
 * so later prompts reuse them. An error while asking is not thrown to the caller: it gets nullopt
 * and finds the exception in the source's failure.
 */
#include "tools/client/client_prompt.h"

#include "host/byte_buffer.h"
#include "interfaces/names.h"
#include "tools/client/password_input.h"
#include "tools/client/terminal.h"
#include "tools/common/log_safe.h"
#include "tools/common/names.h"
#include "tools/common/tool_error.h"

namespace zx8tool {

PromptSource::~PromptSource()
{
    if (password) zx8::host::WipeString(*password);
}

namespace {

void ForgetPassword(PromptSource& source)
{
    if (source.password) zx8::host::WipeString(*source.password);
    source.password.reset();
    source.passwordRealm.reset();
}

}  // namespace

Prompter MakePrompter(std::shared_ptr<PromptSource> source)
{
    return [source](const zx8::host::Prompt& prompt) -> std::optional<zx8::host::Credentials> {
        zx8::host::Credentials answer;
        try {
            // A password kept for realm "a" is dropped when "b" asks. One without a realm is used
            // as it is and bound below to the realm that asked first.
            if (source->password && source->passwordRealm && *source->passwordRealm != prompt.realm)
                ForgetPassword(*source);  // another realm's password is not this one's
            // Taken after the realm check, so a password just dropped counts as one to ask for.
            const bool asking = !source->password;
            const std::string text = zx8::host::FillPrompt(prompt, source->uri);
            if (source->show) {
                source->show("prompt set from the plug-in:");
                for (const auto& [name, value] : prompt.texts) {
                    source->show("    " + name + " = \"" + (name == zx8::names::kPrompt ? text : value) + "\"");
                }
            } else if (asking && !source->passwordStdin && HaveTerminal()) {
                // The realm in it is the server's: nothing of it may act on the terminal.
                TellTerminal(LogSafe(text, 1024, Quotes::Keep));
            }
            if (!source->user) {
                std::optional<std::string> typed = AskLine("User name: ");
                if (!typed) throw ToolError(kUsage, "no user name: give one with --user");
                CheckUserName(*typed);
                source->user = std::move(*typed);
            }
            answer.user = *source->user;
            // Also covers a name the source was given from outside, which skipped the check above.
            CheckUserName(answer.user);
            if (asking) source->password = ReadPassword(source->passwordStdin, false, "Password: ");
            source->passwordRealm = prompt.realm;
            answer.password = *source->password;
        } catch (...) {
            source->failure = std::current_exception();
            zx8::host::WipeString(answer.password);
            return std::nullopt;
        }
        return answer;
    };
}

}  // namespace zx8tool
