#include "tools/cli/client_options.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "tools/common/tool_error.h"

namespace zx8tool {

void AddClientOptions(CLI::App& command, std::string& user, bool& passwordStdin, std::string& realm,
                      std::string& preferences)
{
    command.add_option("--user", user, "The user name (asked for on the terminal when absent)");
    command.add_flag("--password-stdin", passwordStdin, "Read the password as one line of standard input");
    command.add_option("--realm", realm, "Answer only a challenge for this realm");
    command.add_option("--prefs", preferences, "Preferences file holding the client GUID (its folder must exist)");
}

std::shared_ptr<PreferenceStore> OpenClientPreferences(const std::string& given)
{
    const std::filesystem::path file = given.empty() ? DefaultPreferenceFile() : std::filesystem::path(given);
    if (!given.empty()) {
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::absolute(file, ec).parent_path();
        if (!std::filesystem::is_directory(folder, ec))
            throw ToolError(kUsage, "--prefs " + given + ": the folder " + folder.string() + " does not exist");
    }
    try {
        auto preferences = file.empty() ? std::make_shared<PreferenceStore>() : std::make_shared<PreferenceStore>(file);
        preferences->EnsureClientGuid();
        return preferences;
    } catch (const std::exception& e) {
        if (!given.empty()) throw ToolError(kUsage, e.what());
        std::cerr << "zx8-host: warning: " << e.what() << "; the client GUID lasts for this run only\n";
        return std::make_shared<PreferenceStore>();
    }
}

ReplyTiming TimingOf(const std::string& name) { return name == "inline" ? ReplyTiming::Inline : ReplyTiming::Deferred; }

}  // namespace zx8tool
