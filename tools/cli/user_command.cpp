// zx8-host user add|passwd|check|remove|list: the users of a credential store.
//
// add and passwd carry a password, so they go through the plug-in's credential
// store writer: the plug-in turns the password into the stored digest and the
// store never sees anything else. remove and list carry no password and the
// plug-in's store interfaces offer neither (its reader refuses to hand entries
// out), so they go to the store file directly.

#include <iostream>
#include <memory>
#include <optional>

#include "host/byte_buffer.h"
#include "host/provisioning.h"
#include "tools/cli/commands.h"
#include "tools/cli/config_file.h"
#include "tools/cli/plugin_loading.h"
#include "tools/cli/store_option.h"
#include "tools/cli/user_batch_check.h"
#include "tools/client/password_input.h"
#include "tools/common/names.h"
#include "tools/common/tool_error.h"
#include "tools/store/user_store.h"

namespace zx8tool {

namespace {

// One set of options is bound to all five subcommands, so a field that a command does not offer
// keeps its default. An empty realm tells Remove and List that there is none to check, and an
// empty batch tells add to take a single user.
struct UserOptions {
    std::string store;
    std::string realm;
    std::string name;
    bool passwordStdin = false;
    std::string batch;
};

// remove and list load no plug-in: a --plugin given to them would be silently unused.
void RefusePlugin(const Globals& globals, const char* command)
{
    if (!globals.plugin.empty())
        throw ToolError(kUsage, std::string("--plugin does not apply to user ") + command +
                                    ", which carries no password and loads no plug-in");
}

// The store as the provisioning facade writes to it: an add that never replaces,
// or a change that never adds, each one statement; what happened is kept.
class OneWrite final : public zx8::host::CredentialStore {
public:
    // Holds a reference to the store, not a share in it: whoever makes a OneWrite keeps the store
    // alive for as long as it may be called. SetPassword does so with its shared_ptr.
    OneWrite(UserStore& store, bool adding) : store(store), adding(adding) {}
    void LookUp(std::string_view user, zx8::host::LookupCompletion done) override
    {
        store.LookUp(user, std::move(done));
    }
    // The caller gets only a status from here, too little for a useful message, so the reason
    // stays in change or fault for SetPassword to read afterwards. A UserStoreError is turned into
    // E_FAIL and does not pass through the code that called.
    zx8::host::Status Put(std::string_view user, std::string_view storedDigest) override
    {
        try {
            change = adding ? store.Add(user, storedDigest) : store.Replace(user, storedDigest);
        } catch (const UserStoreError& e) {
            fault = e.what();
            return zx8::E_FAIL;
        }
        // A refused write must not look like success: adding a name that is there gives Exists,
        // hence E_FAIL, and SetPassword later finds Exists in change.
        return change == UserStore::Change::Done ? zx8::S_OK : zx8::E_FAIL;
    }
    zx8::host::Status Remove(std::string_view) override { return zx8::E_NOTIMPL; }

    UserStore& store;
    const bool adding;
    // Empty until Put gets an answer from the store, which sets "never called" or "the store
    // failed" apart from each real result.
    std::optional<UserStore::Change> change;
    std::string fault;
};

// An add needs the name to be absent, a password change needs it present; either mismatch ends as
// kUserError. The answer may be out of date by the time of the write, so OneWrite's result is
// still examined.
void CheckFor(UserStore& store, const UserOptions& options, bool adding)
{
    CheckStoreRealm(store, options.realm);
    bool known = false;
    try {
        known = store.Has(options.name);
    } catch (const UserStoreError& e) {
        throw ToolError(kStoreError, e.what());
    }
    if (adding && known)
        throw ToolError(kUserError, "user " + options.name + " exists already; change the password with passwd");
    if (!adding && !known) throw ToolError(kUserError, "no user " + options.name + " in " + options.store);
}

// What can fail without the password comes first: the names, the store, the user, the plug-in.
// Only then is the password read, a missing store made, and the digest written through OneWrite,
// whose record is turned into the exit code and message.
int SetPassword(const Globals& globals, const UserOptions& options, bool adding)
{
    CheckRealm(options.realm);
    CheckUserName(options.name);
    StoreOpening opening;
    opening.realmForNewStore = options.realm;
    opening.logFaults = false;
    // Told before the password is asked for; the write itself decides in the end.
    std::shared_ptr<UserStore> store =
        adding ? OpenStoreIfMade(options.store, opening) : OpenStore(options.store, opening);
    if (store) CheckFor(*store, options, adding);
    std::unique_ptr<zx8::host::Module> module = LoadPlugin(globals.plugin);

    // Asked for twice on a terminal, since a typing slip would go unseen into the digest. From
    // standard input it is read once.
    std::string password = ReadPassword(options.passwordStdin, true, "Password for " + options.name + ": ");
    try {
        CheckPasswordFits(options.name, options.realm, password);
        // Made only now, with a password in hand, so that a command that fails leaves nothing
        // behind; several adds may make it at once, and it is made once.
        if (!store) {
            opening.create = true;
            store = OpenStore(options.store, opening);
            // Another command may have made the store in the meantime, with another realm, so the
            // realm is checked on this path too. The name needs no second look: Add reports
            // Exists.
            CheckStoreRealm(*store, options.realm);
        }
    } catch (...) {
        // The string's destructor would free the memory without clearing it, so the password is
        // wiped before the error goes on.
        zx8::host::WipeString(password);
        throw;
    }
    // Kept in a local as well as in the options, because change and fault are read after the
    // Provisioning temporary is gone.
    auto write = std::make_shared<OneWrite>(*store, adding);
    zx8::host::ProvisioningOptions provisioning;
    provisioning.realm = options.realm;
    provisioning.store = write;
    provisioning.databaseId = store->Location();
    const zx8::host::Status status =
        zx8::host::Provisioning(*module, std::move(provisioning)).SetPassword(options.name, password);
    // Comes before the results are looked at, as each of the tests below may throw.
    zx8::host::WipeString(password);
    // From the most telling cause to the least: a store error, an existing user and an unknown
    // user all reach the status as a failed Put, so the status alone could not tell them apart.
    if (!write->fault.empty()) throw ToolError(kStoreError, write->fault);
    if (write->change == UserStore::Change::Exists)
        throw ToolError(kUserError, "user " + options.name + " exists already; change the password with passwd");
    if (write->change == UserStore::Change::NoSuchUser)
        throw ToolError(kUserError, "no user " + options.name + " in " + options.store);
    // Catches what is left, such as a failure before Put was called, where change is still empty
    // and so differs from Done.
    if (!status || write->change != UserStore::Change::Done)
        throw ToolError(kFailure, "the store did not take the password (" + status.Text() + ")");
    std::cout << (adding ? "added user " : "changed the password of user ") << options.name << " in " << options.store
              << " (realm \"" << options.realm << "\")\n";
    return kOk;
}

// For the commands that work on an existing store: create is left at its default, where
// SetPassword sets it to make a new one.
StoreOpening CommandOpening()
{
    StoreOpening opening;
    opening.logFaults = false;
    return opening;
}

// No look-up beforehand: the result of RemoveUser itself says whether the user was there, so
// nothing can change between a check and the removal.
int Remove(const UserOptions& options)
{
    std::shared_ptr<UserStore> store = OpenStore(options.store, CommandOpening());
    if (!options.realm.empty()) CheckStoreRealm(*store, options.realm);
    if (store->RemoveUser(options.name) != UserStore::Change::Done)
        throw ToolError(kUserError, "no user " + options.name + " in " + options.store);
    std::cout << "removed user " << options.name << " from " << options.store << "\n";
    return kOk;
}

// Prints bare names, one to a line and without a heading, so that scripts can read them; a store
// without users prints nothing and still gives kOk.
int List(const UserOptions& options)
{
    std::shared_ptr<UserStore> store = OpenStore(options.store, CommandOpening());
    if (!options.realm.empty()) CheckStoreRealm(*store, options.realm);
    for (const std::string& name : store->Users()) std::cout << name << "\n";
    return kOk;
}

}  // namespace

// Parsing does none of the work: each callback puts a closure into action for the caller to run.
// The closures share ownership of the options, which the parser fills by reference, but hold
// globals by reference, so globals must outlive the run and action must outlive the parsing.
void AddUserCommand(CLI::App& app, const Globals& globals, Action& action)
{
    CLI::App* user = app.add_subcommand("user", "Manage the users of a credential store (a file or a database)");
    user->require_subcommand(1);
    auto options = std::make_shared<UserOptions>();

    auto common = [&](CLI::App* command, bool needsRealm, bool needsName) {
        command->add_option("--store", options->store, "The credential store: a file, or a postgresql:// URI")
            ->required();
        CLI::Option* realm = command->add_option(
            "--realm", options->realm,
            needsRealm ? "The realm the digests are made for" : "Checked against the store's realm when given");
        if (needsRealm) realm->required();
        if (needsName) command->add_option("name", options->name, "The user name")->required();
        AddConfigOptions(*command, false);  // the store and realm of a server's settings file
    };
    CLI::App* add = user->add_subcommand(
        "add", "Add a user (or, with --batch, many); a password is asked for or read, never an argument");
    // The name is not required here, since --batch can stand in its place; it is declared on its
    // own below so that the two can exclude each other.
    common(add, true, false);
    CLI::Option* addName = add->add_option("name", options->name, "The user name");
    CLI::Option* batch = add->add_option("--batch", options->batch,
                                         "Add every user of a file (\"-\": standard input) of name:password lines");
    batch->excludes(addName);
    CLI::App* passwd = user->add_subcommand("passwd", "Change a user's password");
    common(passwd, true, true);
    CLI::App* check =
        user->add_subcommand("check", "Check a password against the store: exit 0 when right, 3 when not");
    common(check, false, true);
    // A batch line brings its own password, and with "-" the batch itself reads standard input, so
    // the two options cannot go together.
    batch->excludes(
        add->add_flag("--password-stdin", options->passwordStdin, "Read the password as one line of standard input"));
    for (CLI::App* command : {passwd, check}) {
        command->add_flag("--password-stdin", options->passwordStdin,
                          "Read the password as one line of standard input");
    }
    CLI::App* remove = user->add_subcommand("remove", "Remove a user");
    common(remove, false, true);
    CLI::App* list = user->add_subcommand("list", "List the user names");
    common(list, false, false);

    add->callback([&globals, &action, options] {
        action = [&globals, options] {
            if (!options->batch.empty())
                return AddUsersFromFile(globals, options->store, options->realm, options->batch);
            // The parser rules out a name together with --batch but not the lack of both, so that
            // case is caught here.
            if (options->name.empty()) throw ToolError(kUsage, "user add: give a user name, or --batch FILE");
            return SetPassword(globals, *options, true);
        };
    });
    check->callback([&globals, &action, options] {
        action = [&globals, options] {
            return CheckUserPassword(globals, options->store, options->realm, options->name, options->passwordStdin);
        };
    });
    passwd->callback([&globals, &action, options] {
        action = [&globals, options] { return SetPassword(globals, *options, false); };
    });
    remove->callback([&globals, &action, options] {
        action = [&globals, options] {
            // Refused before the store is opened, so a command with a wrong option removes
            // nothing.
            RefusePlugin(globals, "remove");
            return Remove(*options);
        };
    });
    list->callback([&globals, &action, options] {
        action = [&globals, options] {
            RefusePlugin(globals, "list");
            return List(*options);
        };
    });
}

}  // namespace zx8tool
