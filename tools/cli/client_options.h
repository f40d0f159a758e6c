#pragma once
// What the client commands (get, play) share: their credential options and the
// preferences file that keeps the client GUID.

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "tools/client/preference_store.h"
#include "tools/store/answer_thread.h"

namespace zx8tool {

// --user, --password-stdin, --realm and --prefs on the command.
void AddClientOptions(CLI::App& command, std::string& user, bool& passwordStdin, std::string& realm,
                      std::string& preferences);

// The preferences named by --prefs (its folder must exist; it is not made behind the
// operator's back; any fault is a usage error, ToolError), or, when none is named,
// the default file, whose faults only warn: the GUID then lasts for this run.
std::shared_ptr<PreferenceStore> OpenClientPreferences(const std::string& given);

// --prompt-replies: "inline" answers on the calling thread, anything else later.
ReplyTiming TimingOf(const std::string& name);

}  // namespace zx8tool
