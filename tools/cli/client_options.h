#pragma once
// What the client commands (get, play) share: their credential options, the
// preferences file that keeps the client GUID, and the checks of output paths.

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/preferences.h"
#include "tools/client/client_prompt.h"
#include "tools/store/answer_thread.h"

namespace zx8tool {

struct ClientCredentialOptions {
    std::string user;
    bool passwordStdin = false;
    std::string realm;
    std::string preferences;
};

// -u/--user, --password-stdin, --realm and --prefs on the command.
void AddClientOptions(CLI::App& command, ClientCredentialOptions& options);
// A client subcommand (get, play): its URL, then the credential options.
CLI::App* AddClientCommand(CLI::App& app, const std::string& name, const std::string& description, std::string& url,
                           const std::string& urlForm, ClientCredentialOptions& options);
// The same for a command that takes one URL or more (get).
CLI::App* AddClientCommand(CLI::App& app, const std::string& name, const std::string& description,
                           std::vector<std::string>& urls, const std::string& urlForm,
                           ClientCredentialOptions& options);
// Throws ToolError (kUsage) for a user name or realm that no answer can carry,
// and for a -u USER:PASSWORD, which would put the password where every user of
// the machine sees it.
void CheckCredentialOptions(const ClientCredentialOptions& options);
// The prompt's source for these options; uri fills %URI% in the prompt text.
std::shared_ptr<PromptSource> MakePromptSource(const ClientCredentialOptions& options, const std::string& uri);
// --realm when given.
std::optional<std::string> ExpectedRealm(const ClientCredentialOptions& options);

// The preferences named by --prefs (its folder must exist; it is not made behind the
// operator's back; any fault is a usage error, ToolError), or, when none is named,
// the default file, whose faults only warn: the GUID then lasts for this run. The
// client GUID is in them when this returns.
std::shared_ptr<zx8::host::Preferences> OpenClientPreferences(const std::string& given);

// Throws ToolError (kUsage) unless the folder the file would go in exists; checked
// before anything is fetched or played, so that no work ends in nowhere to put it.
void CheckFolderOf(const std::string& option, const std::string& file);

// --prompt-replies: "inline" answers on the calling thread, anything else later.
ReplyTiming TimingOf(const std::string& name);

}  // namespace zx8tool
