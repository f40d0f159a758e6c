/*
 * Turns the plug-in's prompt properties into a user name and password. The function from
 * MakePrompter formats the text, shows it, then takes each credential from the shared PromptSource
 * if given there, or else asks for it. Errors do not leave that function: they are kept in the
 * source for its owner to look at after the call.
 */
#include "client_prompt.h"

#include "host/byte_buffer.h"
#include "host/host_request.h"
#include "host/property_set.h"
#include "terminal.h"
#include "tool_support.h"

namespace zx8tool {

namespace {

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a realm that itself contains "%Realm%" is
    // not expanded again and the loop ends.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string PromptText(const std::string& format, const std::string& realm, const std::string& uri)
{
    std::string text = format;
    ReplaceAll(text, "%Realm%", realm);
    ReplaceAll(text, "%URI%", uri);
    std::string folded;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\t';
        // Drops leading blanks and all but the first of a run, and a tab becomes a space: " a \t b
        // " ends as "a b" once the trailing space is popped.
        if (blank && (folded.empty() || folded.back() == ' ')) continue;
        folded.push_back(blank ? ' ' : c);
    }
    while (!folded.empty() && folded.back() == ' ') folded.pop_back();
    return folded;
}

zx8host::Prompter MakePrompter(std::shared_ptr<PromptSource> source)
{
    // Capturing the shared pointer by value keeps the source alive as long as the prompter.
    return [source](zx8::IPropertySet* prompt) -> zx8host::PromptAnswer {
        zx8host::PromptAnswer answer;
        try {
            const std::string realm = zx8host::FindText(prompt, "Realm").value_or("");
            const std::string text = PromptText(zx8host::FindText(prompt, "Prompt").value_or(""), realm, source->uri);
            if (source->show) {
                source->show("prompt set from the plug-in:");
                for (const auto& [name, value] : zx8host::HostRequest::TextsOf(prompt)) {
                    source->show("    " + name + " = \"" + (name == "Prompt" ? text : value) + "\"");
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
                // A given password serves one prompt only; a later call finds it reset and reads
                // one instead. The wipe comes after the move because a moved-from string can still
                // hold characters, as short ones are stored inside the object.
                answer.password = std::move(*source->password);
                zx8host::WipeString(*source->password);
                source->password.reset();
            } else {
                answer.password = ReadPassword(source->passwordStdin, false, "Password: ");
            }
        } catch (...) {
            // An answer without a password goes back, though its user may already be set; the
            // failure tells the cause.
            source->failure = std::current_exception();
            if (answer.password) zx8host::WipeString(*answer.password);
            answer.password.reset();
        }
        return answer;
    };
}

}  // namespace zx8tool
