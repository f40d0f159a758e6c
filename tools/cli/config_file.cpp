/*
 * Merges a settings file into the command line before CLI11 parses it, and prints the settings
 * that result. WithConfigFile finds the subcommand in the raw words, reads the file it names,
 * checks each key against that subcommand's options and returns a longer argument list, which the
 * caller then parses. SettingsOf and EffectiveSettings work at the other end: they read the parsed
 * command, so they are meaningful only after parsing. Both go through VisitSettings and so agree
 * on what counts as a setting.
 */
#include "tools/cli/config_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>

#include "tools/common/tool_error.h"

namespace zx8tool {

namespace {

constexpr const char* kConfig = "--config";
constexpr const char* kPrintConfig = "--print-config";

std::string Trim(const std::string& text)
{
    // The carriage return is in the set so that files with Windows line ends read the same.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The value without its quotes and without a comment after it.
bool ReadValue(const std::string& raw, std::string& value)
{
    // Quotes protect comment signs: "a # b" ; note gives a # b. There are no escapes, so the next
    // quote of the same kind ends the value. A quoted empty value is accepted, an unquoted one is
    // not.
    if (!raw.empty() && (raw[0] == '"' || raw[0] == '\'')) {
        const size_t end = raw.find(raw[0], 1);
        if (end == std::string::npos) return false;
        const std::string rest = Trim(raw.substr(end + 1));
        if (!rest.empty() && rest[0] != '#' && rest[0] != ';') return false;
        value = raw.substr(1, end - 1);
        return true;
    }
    // An unquoted value ends at the first # or ; even inside a word: a#b gives a. With neither
    // present, find_first_of answers npos and substr takes the whole text.
    value = Trim(raw.substr(0, raw.find_first_of("#;")));
    return !value.empty();
}

bool GivenOnCommandLine(const CLI::Option& option, const std::vector<std::string>& args, size_t from)
{
    for (size_t i = from; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--") break;
        // Cut at the equals sign so that --realm=x and --realm x both give the name --realm.
        const std::string name = word.substr(0, word.find('='));
        if (name.size() > 2 && name[0] == '-' && name[1] == '-' && option.check_lname(name.substr(2))) return true;
        if (name.size() == 2 && name[0] == '-' && option.check_sname(name.substr(1))) return true;
    }
    return false;
}

// Where the subcommands named in args end, and the innermost one.
const CLI::App* Subcommand(const CLI::App& app, const std::vector<std::string>& args, size_t& next)
{
    const CLI::App* command = &app;
    // The first word is the program's name, so settings would go in at 1 if no subcommand
    // followed. For zx8-host user add NAME the result is 3, just after add.
    next = 1;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--") break;
        if (!word.empty() && word[0] == '-') {
            // A global option and its value (--plugin PATH) come before the subcommand.
            if (word.find('=') == std::string::npos && command == &app) ++i;
            continue;
        }
        const CLI::App* sub = nullptr;
        // The filter that accepts everything is needed: without one, CLI11 lists only the
        // subcommands already parsed, and nothing has been parsed yet.
        for (const CLI::App* candidate : command->get_subcommands([](const CLI::App*) { return true; }))
            if (candidate->check_name(word)) sub = candidate;
        if (sub == nullptr) {
            if (command != &app) break;  // a positional (user add NAME), or the value of an option
            continue;
        }
        command = sub;
        next = i + 1;
    }
    return command;
}

// The first --config wins, and words after -- are not looked at. An empty answer means no file,
// which is also what --config= gives.
std::string ConfigFileNamed(const std::vector<std::string>& args, size_t from)
{
    for (size_t i = from; i < args.size(); ++i) {
        if (args[i] == "--") break;
        if (args[i] == kConfig) {
            if (i + 1 >= args.size()) throw ToolError(kUsage, "--config needs a file");
            return args[i + 1];
        }
        if (args[i].rfind(std::string(kConfig) + "=", 0) == 0) return args[i].substr(std::strlen(kConfig) + 1);
    }
    return {};
}

// Long names the servers know: a user command passes them over.
std::set<std::string> ServerKeys(const CLI::App& app)
{
    std::set<std::string> keys;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        if (sub->get_name() == "serve" || sub->get_name() == "rtsp-serve")
            for (const CLI::Option* option : sub->get_options())
                for (const std::string& name : option->get_lnames()) keys.insert(name);
    return keys;
}

}  // namespace

void AddConfigOptions(CLI::App& command, bool printable)
{
    command.add_option(kConfig, "Read settings from this file: one key = value a line, keys as the long options")
        ->type_name("FILE");
    static const std::string printHelp = "Print the settings in effect (file and command line) and exit";
    if (printable) command.add_flag(kPrintConfig, printHelp);
}

std::vector<std::string> WithConfigFile(const CLI::App& app, const std::vector<std::string>& args)
{
    size_t next = 0;
    const CLI::App* command = Subcommand(app, args, next);
    // With no subcommand there are no options to check keys against, so the arguments go back
    // unchanged and CLI11 reports what is missing.
    const std::string file = command == &app ? std::string() : ConfigFileNamed(args, next);
    if (file.empty()) return args;

    std::ifstream in(file);
    if (!in) throw ToolError(kUsage, "cannot read the settings file " + file + ": " + std::strerror(errno));
    // True for the commands directly under user; only they pass over keys that belong to the
    // servers.
    const bool userCommand = command->get_parent() != nullptr && command->get_parent()->get_name() == "user";
    const std::set<std::string> serverKeys = userCommand ? ServerKeys(app) : std::set<std::string>{};
    std::vector<std::string> settings;
    std::set<std::string> seen;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = Trim(line);
        if (text.empty() || text[0] == '#' || text[0] == ';') continue;
        const std::string where = file + " line " + std::to_string(number) + ": ";
        // Only the first equals sign splits, so a value may contain others.
        const size_t equals = text.find('=');
        if (equals == std::string::npos) throw ToolError(kUsage, where + "not a setting (key = value)");
        const std::string key = Trim(text.substr(0, equals));
        std::string value;
        if (!ReadValue(Trim(text.substr(equals + 1)), value))
            throw ToolError(kUsage, where + "the value of \"" + key + "\" is empty or its quotes do not close");
        const CLI::Option* option = command->get_option_no_throw("--" + key);
        // These are options of the command but not settings. Treating them as unknown also keeps
        // one settings file from naming another.
        if (key == "config" || key == "help" || key == "print-config") option = nullptr;
        if (option == nullptr) {
            if (serverKeys.count(key) != 0) continue;
            throw ToolError(kUsage,
                            where + "unknown key \"" + key + "\" (" + command->get_name() + " has no --" + key + ")");
        }
        // Checked before the command line is considered, so a key set twice is an error even when
        // the command line overrides it.
        if (!seen.insert(key).second) throw ToolError(kUsage, where + "\"" + key + "\" is set twice");
        if (GivenOnCommandLine(*option, args, next)) continue;
        // CLI11 gives a flag a type size of 0. A true flag becomes the bare option; a false one
        // adds nothing, which is the same as not giving it.
        if (option->get_type_size() == 0) {  // a flag
            if (value == "true")
                settings.push_back("--" + key);
            else if (value != "false")
                throw ToolError(kUsage, where + "\"" + key + "\" is true or false");
            continue;
        }
        settings.push_back("--" + key);
        settings.push_back(value);
    }
    // Settings go between the subcommand and its own words: zx8-host serve --realm X with root =
    // /srv in the file becomes zx8-host serve --root /srv --realm X.
    std::vector<std::string> expanded(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(next));
    expanded.insert(expanded.end(), settings.begin(), settings.end());
    expanded.insert(expanded.end(), args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
    return expanded;
}

namespace {

// Each setting once, in the command's order; a flag's value is true or false.
template <typename Visit>
void VisitSettings(const CLI::App& command, Visit visit)
{
    for (const CLI::Option* option : command.get_options()) {
        const std::vector<std::string>& names = option->get_lnames();
        // Positionals have no long name and are left out, as are the options that steer this
        // mechanism instead of the command.
        if (names.empty() || names[0] == "help" || names[0] == "config" || names[0] == "print-config") continue;
        if (option->get_type_size() == 0) {
            visit(names[0], option->count() > 0 ? "true" : "false", true);
            continue;
        }
        // A given option shows its parsed value, any other its default, which may be empty.
        visit(names[0], option->count() > 0 ? option->as<std::string>() : option->get_default_str(), false);
    }
}

}  // namespace

// The map sorts by key, so the command's own order is lost here; EffectiveSettings keeps it.
Settings SettingsOf(const CLI::App& command)
{
    Settings settings;
    VisitSettings(command,
                  [&settings](const std::string& key, const std::string& value, bool) { settings[key] = value; });
    return settings;
}

bool PrintConfigIfAsked(const CLI::App& command)
{
    const CLI::Option* print = command.get_option_no_throw(kPrintConfig);
    // Null when the command was registered without printable. On true the caller is expected to
    // exit instead of starting the work.
    if (print == nullptr || print->count() == 0) return false;
    std::cout << EffectiveSettings(command) << std::flush;
    return true;
}

std::string EffectiveSettings(const CLI::App& command)
{
    std::string out;
    VisitSettings(command, [&out](const std::string& key, const std::string& value, bool flag) {
        // Values are quoted so that a # or ; in them survives being read back. An unset one
        // becomes a comment, so reading the output back leaves the option alone instead of setting
        // it to an empty value.
        if (flag)
            out += key + " = " + value + "\n";
        else if (value.empty())
            out += "# " + key + " is not set\n";
        else
            out += key + " = \"" + value + "\"\n";
    });
    return out;
}

}  // namespace zx8tool
