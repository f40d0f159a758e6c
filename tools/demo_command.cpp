// zx8-host demo: the whole scheme on one machine, with no set-up. A store in a
// temporary folder gets a user through the plug-in's store writer, a server
// on a free loopback port authenticates, and the client answers its challenge:
// once with the right password (200) and once with a wrong one (refused).

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include "client_prompt.h"
#include "commands.h"
#include "host/provisioning.h"
#include "host/random.h"
#if ZX8_HAVE_RTSP
#include "rtsp_demo.h"
#endif
#include "tool_support.h"
#include "tools/http_client.h"
#include "tools/http_server.h"
#include "tools/sqlite_credential_store.h"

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
        // mkdtemp overwrites the X's in place with the name it chose, so it needs a writable
        // string, and path is taken from it only afterwards.
        std::string pattern = (fs::temp_directory_path() / "zx8-demo-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw ToolError(kFailure, "cannot make a temporary folder");
        path = pattern;
    }
    ~TemporaryFolder()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor; what
        // cannot be removed is left behind.
        std::error_code ec;
        if (!keep) fs::remove_all(path, ec);
    }
    // A copy's destructor would remove the folder while the other object still uses it.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    fs::path path;
    bool keep = false;
};

std::string RandomPassword()
{
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    unsigned char bytes[20];
    if (!zx8::host::RandomBytes(bytes, sizeof bytes)) throw ToolError(kFailure, "the system gives no random bytes");
    std::string password;
    // sizeof includes the literal's NUL, hence the minus one: the modulus is 56, the number of
    // characters, and byte 200 picks index 32, a J. The alphabet leaves out l, o, I, O, 0 and 1.
    for (unsigned char b : bytes) password.push_back(alphabet[b % (sizeof alphabet - 1)]);
    return password;
}

// Flushes after each line, so progress shows at once even through a pipe.
void Say(const std::string& line) { std::cout << line << std::endl; }

// One full exchange: the prompt source carries the user and password, and both it and the fetch
// report their steps as indented lines. Sharing the preferences between calls makes both runs use
// the same client GUID.
FetchResult RunClient(const zx8::host::Module& module, const Url& url, std::shared_ptr<PreferenceStore> preferences,
                      const std::string& user, std::string password, ReplyTiming timing)
{
    auto source = std::make_shared<PromptSource>();
    source->user = user;
    source->password = std::move(password);
    source->uri = url.path;
    source->show = [](const std::string& line) { Say("    " + line); };
    FetchOptions fetch;
    fetch.client.preferences = std::move(preferences);
    fetch.client.promptTiming = timing;
    fetch.client.prompter = MakePrompter(source);
    fetch.trace = [](const std::string& line) { Say("    " + line); };
    FetchResult result = FetchWithZx8(module, url, fetch);
    // A failure recorded by the prompt is thrown again here, so the caller gets the original error
    // and not a fetch result that merely follows from it.
    if (source->failure) std::rethrow_exception(source->failure);
    return result;
}

int Demo(const Globals& globals, const DemoOptions& options)
{
    // Declared first and so destroyed last: the server and the clients below use the module until
    // they are gone.
    std::unique_ptr<zx8::host::Module> module = LoadPlugin(globals.plugin);
    const zx8::host::ModuleIdentity& identity = module->Identity();
    Say("plug-in: " + identity.description + " " + zx8::host::VersionText(identity.version) + ", scheme " +
        identity.protocol + ", loaded from " + module->File().string());

    // Outlives the server declared further down, so the files are removed only after the server
    // has stopped.
    TemporaryFolder folder;
    folder.keep = options.keep;
    const fs::path storeFile = folder.path / "users.db";
    const std::string realm = "ZX8 demo";
    const std::string user = "alice";
    std::string password = RandomPassword();
    std::string wrong = RandomPassword();

    Say("\n1. A store in " + folder.path.string() + ", and the user " + user +
        " added through the plug-in's credential store writer");
    SqliteCredentialStore::Settings store;
    store.file = storeFile;
    store.mode = SqliteStore::Mode::CreateIfMissing;
    store.realmForNewStore = realm;
    // Declared before the settings and the provisioning that hold the callback, since the callback
    // writes to it by reference. It adds the store's own words to the error if the write fails.
    std::string storeTrouble;
    store.errors = [&](const std::string& message) { storeTrouble = message; };
    zx8::host::ProvisioningOptions provisioning;
    provisioning.realm = realm;
    provisioning.store = std::make_shared<SqliteCredentialStore>(std::move(store));
    provisioning.databaseId = storeFile.string();
    const zx8::host::Status written =
        zx8::host::Provisioning(*module, std::move(provisioning)).SetPassword(user, password);
    if (!written)
        throw ToolError(kFailure,
                        "the store did not take the password (" + ResultText(written.Code()) + ") " + storeTrouble);
    {
        // Opens the file afresh to show what was really written; a missing digest shows as 0
        // digits. The block closes this handle before any server starts, and its store hides the
        // moved-from settings of the same name.
        std::unique_ptr<SqliteStore> store = OpenStore(storeFile);
        const std::optional<std::string> digest = store->FetchDigest(user);
        Say("    the store holds: user \"" + user + "\", a stored digest of " +
            std::to_string(digest ? digest->size() : 0) + " hexadecimal digits, realm \"" + store->Realm() +
            "\"; the password itself is nowhere (a random one, not shown)");
    }

#if ZX8_HAVE_RTSP
    if (options.rtsp) {
        // Moving both passwords away is fine here, because this branch returns and the HTTP part
        // below never reads them.
        const bool asExpected =
            RunRtspDemo(*module, {folder.path, storeFile, realm, user, std::move(password), std::move(wrong)});
        if (options.keep) {
            folder.keep = true;
            Say("\nkept " + folder.path.string());
        }
        Say(asExpected ? "\ndemo: both outcomes as expected" : "\ndemo: FAILED");
        return asExpected ? kOk : kRefused;
    }
#endif

    ServeOptions serve;
    // Port 0 lets the system choose a free port; Bind returns the one it got.
    serve.port = 0;
    serve.auth.realm = realm;
    serve.auth.store = storeFile;
    serve.auth.storeTiming = ReplyTiming::Deferred;
    serve.auth.nonces = std::make_shared<NonceLedger>();
    HttpServer server(*module, serve);
    int port = 0;
    try {
        // Bound on this thread before the server runs, so the port is known and a failure to
        // listen can still end the command with its own exit code.
        port = server.Bind();
    } catch (const NetworkError& e) {
        throw ToolError(kNetworkError, e.what());
    }
    std::thread running([&server] { server.Run(); });
    // Stops the server on every way out, exceptions from a client included; destroying a thread
    // that is still joinable would end the process. Stop has to come before join, which otherwise
    // waits for Run without end. Being declared last of the three, it goes before the thread and
    // the server it refers to.
    struct StopOnExit {
        HttpServer& server;
        std::thread& thread;
        ~StopOnExit()
        {
            server.Stop();
            thread.join();
        }
    } stop{server, running};
    const Url url{"127.0.0.1", port, "/"};
    Say("\n2. The server listens on http://127.0.0.1:" + std::to_string(port) +
        "/; each request gets a fresh server-side authenticator");

    auto preferences = std::make_shared<PreferenceStore>(folder.path / "preferences");
    const std::string guid = preferences->EnsureClientGuid();
    Say("    the client's GUID " + guid + " is kept scrambled in the preference \"Rotuma\"");

    Say("\n3. The client asks, is challenged, and answers with the right password");
    // This run defers the prompt's reply and the next one gives it inline, so the demo goes
    // through both timings.
    const FetchResult good = RunClient(*module, url, preferences, user, std::move(password), ReplyTiming::Deferred);
    // Success alone is not enough: the server must also name the user that was added.
    const bool goodAsExpected = good.outcome == FetchResult::Outcome::Ok && good.principal == user;
    Say(std::string("    => ") +
        (goodAsExpected ? "authorized as " + good.principal + ": " + good.body : "NOT as expected: " + good.message));

    Say("4. The same with a wrong password");
    const FetchResult bad = RunClient(*module, url, preferences, user, std::move(wrong), ReplyTiming::Inline);
    // Only an outright refusal counts; an unreachable server or an unanswered challenge also makes
    // the demo fail.
    const bool badAsExpected = bad.outcome == FetchResult::Outcome::Refused;
    Say(std::string("    => ") + (badAsExpected ? "refused, as it should be" : "NOT as expected: " + bad.message));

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
    // Shared, because the parser fills the fields and the action reads them after this function
    // has returned.
    auto options = std::make_shared<DemoOptions>();
    CLI::App* demo = app.add_subcommand("demo", "Run a server and a client on loopback, with no set-up");
    demo->add_flag("--keep", options->keep, "Keep the temporary folder with the store");
#if ZX8_HAVE_RTSP
    demo->add_flag("--rtsp", options->rtsp, "The RTSP server and player instead: refused, then frames and a snapshot");
#endif
    // Parsing only stores the action; the demo runs when the action is called. globals and action
    // are held by reference and must outlive that.
    demo->callback([&globals, &action, options] { action = [&globals, options] { return Demo(globals, *options); }; });
}

}  // namespace zx8tool
