// zx8-host demo: the whole scheme on one machine, with no set-up. A store in a
// temporary folder gets a user through the plug-in's store writer, a server
// on a free loopback port authenticates, and the client answers its challenge:
// once with the right password (200) and once with a wrong one (refused).

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include "host/byte_buffer.h"
#include "host/file_preferences.h"
#include "host/provisioning.h"
#include "host/random.h"
#include "tools/cli/commands.h"
#include "tools/client/client_prompt.h"
#if ZX8_HAVE_RTSP
#include "tools/cli/rtsp_demo.h"
#endif
#include "tools/cli/plugin_loading.h"
#include "tools/cli/serve_runner.h"
#include "tools/cli/store_option.h"
#include "tools/common/tool_error.h"
#include "tools/http/zx8_fetch.h"

namespace zx8tool {

namespace {

namespace fs = std::filesystem;

struct DemoOptions {
    bool keep = false;
    bool rtsp = false;
};

// A temporary folder, removed with everything in it unless kept.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        // mkdtemp replaces the six X in place, so it needs a writable string; the name it chose is
        // read back from the same buffer.
        std::string pattern = (fs::temp_directory_path() / "zx8-demo-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw ToolError(kFailure, "cannot make a temporary folder");
        path = pattern;
    }
    // Runs also when a ToolError ends the demo early. The error code keeps a failed removal from
    // throwing out of a destructor.
    ~TemporaryFolder()
    {
        std::error_code ec;
        if (!keep) fs::remove_all(path, ec);
    }
    // A copy would remove the same folder a second time, perhaps while the other is still in use.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    fs::path path;
    bool keep = false;
};

std::string RandomPassword()
{
    // Leaves out l, o, I, O, 0 and 1, which are easily misread.
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    unsigned char bytes[20];
    if (!zx8::host::RandomBytes(bytes, sizeof bytes)) throw ToolError(kFailure, "the system gives no random bytes");
    // Written into one buffer made to its size first: growing it would leave copies behind.
    std::string password(sizeof bytes, '\0');
    // sizeof counts the closing zero, hence the minus one: 56 characters. A byte of 200 gives 200
    // % 56 = 32, the letter J.
    for (size_t i = 0; i < sizeof bytes; ++i) password[i] = alphabet[bytes[i] % (sizeof alphabet - 1)];
    // The password can be worked out from these bytes, so they are wiped as soon as it is made.
    zx8::host::WipeBytes(bytes, sizeof bytes);
    return password;
}

// endl flushes, so each step shows at once, also when the output goes to a pipe.
void Say(const std::string& line) { std::cout << line << std::endl; }

struct DemoFetch {
    FetchOutcome outcome;
    std::string body;
};

// One complete fetch by a client that already knows its user and password, so nothing is asked on
// the terminal. The password is taken by value so that callers can move theirs in.
DemoFetch RunClient(const zx8::host::Module& module, const std::string& url,
                    std::shared_ptr<zx8::host::Preferences> preferences, const std::string& user, std::string password)
{
    auto source = std::make_shared<PromptSource>();
    source->user = user;
    source->password = std::move(password);
    source->uri = url;
    source->show = [](const std::string& line) { Say("    " + line); };
    FetchSettings fetch;
    fetch.trace = [](const std::string& line) { Say("    " + line); };
    fetch.curl.verbose = [](const std::string& line) {
        // The request and answer lines, as the curl program shows them; not its connection notes.
        if (line.rfind("> ", 0) == 0 || line.rfind("< ", 0) == 0) Say("    " + line);
    };
    ResponderSettings answering;
    answering.preferences = std::move(preferences);
    answering.prompter = MakePrompter(source);
    answering.trace = fetch.trace;
    const Zx8Responder responder(module, answering);
    DemoFetch result;
    FetchOutput output;
    // Collects the page in result, which is declared before output and stays in place until the
    // fetch is over.
    output.body = [&result](std::string_view piece) { result.body.append(piece); };
    output.errorPages = false;
    result.outcome = FetchWithZx8(url, responder, fetch, output);
    // An exception met while prompting was set aside in source. Raising it here keeps it from
    // passing for an ordinary outcome, such as the refusal the second run hopes for.
    if (source->failure) std::rethrow_exception(source->failure);
    return result;
}

// Answers kOk only when both logins end as they should. Set-up faults throw ToolError instead, so
// an exit code of kRefused means that the scheme ran and gave the wrong result.
int Demo(const Globals& globals, const DemoOptions& options)
{
    std::unique_ptr<zx8::host::Module> module = LoadPlugin(globals.plugin);
    const zx8::host::ModuleIdentity& identity = module->Identity();
    Say("plug-in: " + identity.description + " " + zx8::host::VersionText(identity.version) + ", scheme " +
        identity.protocol + ", loaded from " + module->File().string());

    // Declared before the store, the server and the preferences, so it is destroyed after them and
    // the folder goes only once they have let go of their files.
    TemporaryFolder folder;
    folder.keep = options.keep;
    const fs::path storeFile = folder.path / "users.db";
    const std::string realm = "ZX8 demo";
    const std::string user = "alice";
    std::string password = RandomPassword();
    // Drawn like the right one, so the two differ only by chance of the generator, not in length
    // or characters.
    std::string wrong = RandomPassword();

    Say("\n1. A store in " + folder.path.string() + ", and the user " + user +
        " added through the plug-in's credential store writer");
    StoreOpening opening;
    // The folder is new, so the store has to be made, and it takes its realm from here. The
    // provisioning and the gate below use the same realm.
    opening.create = true;
    opening.realmForNewStore = realm;
    std::shared_ptr<UserStore> store = OpenStore(storeFile.string(), opening);
    zx8::host::ProvisioningOptions provisioning;
    provisioning.realm = realm;
    provisioning.store = store;
    provisioning.databaseId = store->Location();
    const zx8::host::Status written =
        zx8::host::Provisioning(*module, std::move(provisioning)).SetPassword(user, password);
    // Checked before any server starts: without a stored user the first login could not succeed.
    if (!written) throw ToolError(kFailure, "the store did not take the password (" + written.Text() + ")");
    {
        const std::vector<std::string> users = store->Users();
        Say("    the store holds: user \"" + (users.empty() ? std::string() : users.front()) +
            "\" with a stored digest of 32 hexadecimal digits, realm \"" + store->Realm() +
            "\"; the password itself is nowhere (a random one, not shown)");
    }

#if ZX8_HAVE_RTSP
    // A complete replacement for the HTTP steps. The passwords are moved away in this branch,
    // which is sound because it returns in every case.
    if (options.rtsp) {
        const bool asExpected =
            RunRtspDemo(*module, {folder.path, store, realm, user, std::move(password), std::move(wrong)});
        if (options.keep) {
            folder.keep = true;
            Say("\nkept " + folder.path.string());
        }
        Say(asExpected ? "\ndemo: both outcomes as expected" : "\ndemo: FAILED");
        return asExpected ? kOk : kRefused;
    }
#endif

    GateSettings gating;
    gating.realm = realm;
    gating.store = store;
    const ServerGate gate(*module, gating);
    // Port 0 lets the system pick a free one, so the demo cannot collide with a running server.
    // The real number is known only afterwards, which is why the address printed below comes from
    // the server.
    ListenSocket socket(ListenAddress{"127.0.0.1", 0}, kHttpBacklog);
    ServeConfig serve;
    serve.engine.threads = 2;
    std::signal(SIGPIPE, SIG_IGN);  // a client that leaves mid-answer must not end the demo
    ServeSession server(gate, socket, serve);
    const std::string url = server.Url();
    Say("\n2. The server listens on " + url + "; each request gets a fresh server-side authenticator");

    // Kept in the demo's own folder, so the user's real preferences are not touched. Both clients
    // share the object and so present the same GUID.
    auto preferences = std::make_shared<zx8::host::FilePreferences>(folder.path / "preferences");
    const std::string guid = zx8::host::KeptClientGuid(*preferences);
    Say("    the client's GUID " + guid + " is kept scrambled in the preference \"Rotuma\"");

    Say("\n3. The client asks, is challenged, and answers with the right password");
    const DemoFetch good = RunClient(*module, url, preferences, user, std::move(password));
    // Both parts are needed: the page must have arrived, and the server must have been
    // authenticated for this very user.
    const bool goodAsExpected = good.outcome.end.outcome == Outcome::Done && good.outcome.principal == user;
    Say(std::string("    => ") + (goodAsExpected ? "authorized as " + good.outcome.principal + ": " + good.body
                                                 : "NOT as expected: " + good.outcome.end.message));

    Say("4. The same with a wrong password");
    const DemoFetch bad = RunClient(*module, url, preferences, user, std::move(wrong));
    // Only a refusal counts. A connection that breaks or a server that fails also yields no page,
    // but must not pass for a rejected password.
    const bool badAsExpected = bad.outcome.end.outcome == Outcome::Refused;
    Say(std::string("    => ") +
        (badAsExpected ? "refused, as it should be" : "NOT as expected: " + bad.outcome.end.message));
    // Stopped before the summary, so no request is still being served while the locals are taken
    // down.
    server.Stop();

    if (options.keep) {
        folder.keep = true;
        Say("\nkept " + folder.path.string());
    }
    if (goodAsExpected && badAsExpected) {
        Say("\ndemo: both outcomes as expected");
        return kOk;
    }
    Say("\ndemo: FAILED");
    return kRefused;
}

}  // namespace

void AddDemoCommand(CLI::App& app, const Globals& globals, Action& action)
{
    // Held by the callback and then by the action, so the flags are still there when Demo runs
    // after parsing.
    auto options = std::make_shared<DemoOptions>();
    CLI::App* demo = app.add_subcommand("demo", "Run a server and a client on loopback, with no set-up");
    demo->add_flag("--keep", options->keep, "Keep the temporary folder with the store");
#if ZX8_HAVE_RTSP
    demo->add_flag("--rtsp", options->rtsp, "The RTSP server and player instead: refused, then frames and a snapshot");
#endif
    demo->callback([&globals, &action, options] { action = [&globals, options] { return Demo(globals, *options); }; });
}

}  // namespace zx8tool
