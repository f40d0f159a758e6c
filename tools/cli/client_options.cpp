/*
 * Turns the client commands' shared options into the objects a fetch or playback works with.
 * Parsing fills a ClientCredentialOptions; CheckCredentialOptions then rejects values that cannot
 * be used, and MakePromptSource and ExpectedRealm translate the rest. Throughout, an empty string
 * means that the option was not given. OpenClientPreferences stands apart: it settles where the
 * client GUID is kept and falls back to memory only when no file was named.
 */
#include "tools/cli/client_options.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "host/file_preferences.h"
#include "tools/common/names.h"
#include "tools/common/tool_error.h"

namespace zx8tool {

namespace {

// Urls is a string or a vector of strings, and CLI11 takes the number of values from that type:
// one URL for the first, one or more for the second.
template <typename Urls>
CLI::App* AddClientCommandFor(CLI::App& app, const std::string& name, const std::string& description, Urls& urls,
                              const std::string& urlForm, ClientCredentialOptions& options)
{
    CLI::App* command =
        app.add_subcommand(name, description + " (the password is asked for only when the server challenges)");
    command->add_option("url", urls, urlForm)->required();
    AddClientOptions(*command, options);
    return command;
}

}  // namespace

CLI::App* AddClientCommand(CLI::App& app, const std::string& name, const std::string& description, std::string& url,
                           const std::string& urlForm, ClientCredentialOptions& options)
{
    return AddClientCommandFor(app, name, description, url, urlForm, options);
}

CLI::App* AddClientCommand(CLI::App& app, const std::string& name, const std::string& description,
                           std::vector<std::string>& urls, const std::string& urlForm, ClientCredentialOptions& options)
{
    return AddClientCommandFor(app, name, description, urls, urlForm, options);
}

// The options are bound by reference and filled during parsing, so the struct must live at least
// until then.
void AddClientOptions(CLI::App& command, ClientCredentialOptions& options)
{
    command.add_option("-u,--user", options.user,
                       "The user name (asked for on the terminal when the server challenges and it is absent)");
    command.add_flag("--password-stdin", options.passwordStdin,
                     "Read the password as one line of standard input, once for the run");
    command.add_option("--realm", options.realm, "Answer only a challenge for this realm");
    command.add_option("--prefs", options.preferences,
                       "Preferences file holding the client GUID (its folder must exist)");
}

void CheckCredentialOptions(const ClientCredentialOptions& options)
{
    // For -u alice:secret this stops the run before the text is used as a name.
    if (options.user.find(':') != std::string::npos)
        throw ToolError(kUsage,
                        "-u takes the user name only: the password is never an argument (it is asked for when the "
                        "server challenges, or read with --password-stdin)");
    if (!options.user.empty()) CheckUserName(options.user);
    if (!options.realm.empty()) CheckRealm(options.realm);
}

std::shared_ptr<PromptSource> MakePromptSource(const ClientCredentialOptions& options, const std::string& uri)
{
    auto source = std::make_shared<PromptSource>();
    // Left unset when empty, so that the name is asked for at the challenge instead of an empty
    // one being sent.
    if (!options.user.empty()) source->user = options.user;
    source->passwordStdin = options.passwordStdin;
    source->uri = uri;
    return source;
}

std::optional<std::string> ExpectedRealm(const ClientCredentialOptions& options)
{
    if (options.realm.empty()) return std::nullopt;
    return options.realm;
}

void CheckFolderOf(const std::string& option, const std::string& file)
{
    std::error_code ec;
    // Made absolute first, because a bare name such as page.html has an empty parent path; this
    // way its folder is the current one.
    const std::filesystem::path folder = std::filesystem::absolute(file, ec).parent_path();
    // With an error code the test answers false instead of throwing, so a folder that cannot be
    // examined is reported like an absent one.
    if (!std::filesystem::is_directory(folder, ec))
        throw ToolError(kUsage, option + " " + file + ": the folder " + folder.string() + " does not exist");
}

std::shared_ptr<zx8::host::Preferences> OpenClientPreferences(const std::string& given)
{
    std::filesystem::path file = given;
    if (!given.empty()) {
        CheckFolderOf("--prefs", given);
    } else if (file = zx8::host::DefaultPreferencesFile("zx8-host"); !file.empty()) {
        // The default folder is the program's own to make; a named one is the operator's.
        std::error_code ec;
        // The error is not looked at here: if the folder could not be made, keeping the GUID fails
        // below and that is what gets reported.
        std::filesystem::create_directories(file.parent_path(), ec);
    }
    if (!file.empty()) {
        auto preferences = std::make_shared<zx8::host::FilePreferences>(file);
        // Made now rather than at the first challenge: a file that cannot keep it is
        // said at once, before anything is fetched.
        if (!zx8::host::KeptClientGuid(*preferences).empty()) return preferences;
        // An empty Error() means the file itself was not at fault, which leaves the random bytes
        // as the cause.
        const std::string why = preferences->Error().empty() ? "the system gives no random bytes for the client GUID"
                                                             : preferences->Error();
        // Fatal only for a named file; for the default one the run goes on with the preferences in
        // memory below.
        if (!given.empty()) throw ToolError(kUsage, why);
        std::cerr << "zx8-host: warning: " << why << "; the client GUID lasts for this run only\n";
    }
    return std::make_shared<zx8::host::MemoryPreferences>();
}

ReplyTiming TimingOf(const std::string& name) { return name == "inline" ? ReplyTiming::Inline : ReplyTiming::Deferred; }

}  // namespace zx8tool
