// zx8-host user add|passwd|remove|list: the users of a credential store file.
//
// add and passwd carry a password, so they go through the plug-in's credential
// store writer: the plug-in turns the password into the stored digest and the
// store never sees anything else. remove and list carry no password and the
// plug-in's store interfaces offer neither (its reader refuses to hand entries
// out), so they go to the store file directly.

#include <iostream>
#include <memory>

#include "commands.h"
#include "host/byte_buffer.h"
#include "host/provisioning.h"
#include "tool_support.h"
#include "tools/sqlite_credential_store.h"

namespace zx8tool {

namespace {

// One instance is shared by all four subcommands. Fields that a subcommand does not offer keep
// their defaults: list leaves name empty, and an empty realm makes remove and list skip the realm
// check.
struct UserOptions {
    std::string store;
    std::string realm;
    std::string name;
    bool passwordStdin = false;
    std::string storeReplies = "inline";
};

// Adds a user or changes a password, as adding says. Names, store, realm and plug-in are all
// checked before the password is asked for, so nobody types one for a command that would fail on
// those grounds.
int SetPassword(const Globals& globals, const UserOptions& options, bool adding)
{
    CheckRealm(options.realm);
    CheckUserName(options.name);
    std::error_code ec;
    // An error while probing reads as "does not exist": add then goes on to the creating path,
    // while passwd opens the store to get the proper message.
    const bool exists = std::filesystem::exists(options.store, ec);
    if (exists) {
        // This handle serves the checks alone and is closed at the end of the block, before the
        // credential store below opens the file for the write.
        std::unique_ptr<SqliteStore> store = OpenStore(options.store);
        CheckStoreRealm(*store, options.realm);
        const bool known = store->HasUser(options.name);
        if (adding && known)
            throw ToolError(kUserError, "user " + options.name + " exists already; change the password with passwd");
        if (!adding && !known) throw ToolError(kUserError, "no user " + options.name + " in " + options.store);
    } else if (!adding) {
        OpenStore(options.store);  // says the file is missing
    }
    std::unique_ptr<zx8::host::Module> module = LoadPlugin(globals.plugin);

    std::string password = ReadPassword(options.passwordStdin, true, "Password for " + options.name + ": ");
    // The string's destructor would leave the password in memory, so it is wiped before the error
    // travels on.
    try {
        CheckPasswordFits(options.name, options.realm, password);
    } catch (...) {
        zx8::host::WipeString(password);
        throw;
    }
    // Filled by the errors callback through a reference, so it is declared ahead of the store that
    // holds the callback. A later message overwrites an earlier one.
    std::string storeTrouble;
    SqliteCredentialStore::Settings store;
    store.file = options.store;
    // Only add may make the file; passwd must find one, even if it vanished after the check above.
    store.mode = adding ? SqliteStore::Mode::CreateIfMissing : SqliteStore::Mode::MustExist;
    store.realmForNewStore = options.realm;
    store.timing = TimingOf(options.storeReplies);
    store.errors = [&](const std::string& message) { storeTrouble = message; };
    zx8::host::ProvisioningOptions provisioning;
    provisioning.realm = options.realm;
    provisioning.store = std::make_shared<SqliteCredentialStore>(std::move(store));
    provisioning.databaseId = options.store;
    // The Provisioning object is a temporary that ends with this statement, while the module it
    // uses lives on to the end of the function.
    const zx8::host::Status status =
        zx8::host::Provisioning(*module, std::move(provisioning)).SetPassword(options.name, password);
    // Wiped ahead of both throws below, so a refused write does not leave the password behind
    // either.
    zx8::host::WipeString(password);
    // Looked at before the status because the store's own message says more than a result code. A
    // message fails the command whatever the status is.
    if (!storeTrouble.empty()) throw ToolError(kStoreError, storeTrouble);
    if (!status) throw ToolError(kFailure, "the store did not take the password (" + ResultText(status.Code()) + ")");
    std::cout << (adding ? "added user " : "changed the password of user ") << options.name << " in " << options.store
              << " (realm \"" << options.realm << "\")\n";
    return kOk;
}

int Remove(const UserOptions& options)
{
    std::unique_ptr<SqliteStore> store = OpenStore(options.store);
    // Removing needs just the name, so the realm is compared only when the caller gave one.
    if (!options.realm.empty()) CheckStoreRealm(*store, options.realm);
    try {
        // A false result means no such user. This ToolError is not a StoreError, so it passes the
        // handler below and keeps its kUserError code.
        if (!store->RemoveUser(options.name))
            throw ToolError(kUserError, "no user " + options.name + " in " + options.store);
    } catch (const StoreError& e) {
        throw ToolError(kStoreError, e.what());
    }
    std::cout << "removed user " << options.name << " from " << options.store << "\n";
    return kOk;
}

// Prints one name per line and nothing else, so the output suits scripts; a store without users
// prints nothing and still returns kOk.
int List(const UserOptions& options)
{
    std::unique_ptr<SqliteStore> store = OpenStore(options.store);
    if (!options.realm.empty()) CheckStoreRealm(*store, options.realm);
    try {
        for (const std::string& name : store->Users()) std::cout << name << "\n";
    } catch (const StoreError& e) {
        throw ToolError(kStoreError, e.what());
    }
    return kOk;
}

}  // namespace

// Registers the subcommands without running them. Parsing fills the shared options and the chosen
// callback stores its work in action, for the caller to run afterwards. globals and action are
// held by reference and must outlive that.
void AddUserCommand(CLI::App& app, const Globals& globals, Action& action)
{
    CLI::App* user = app.add_subcommand("user", "Manage the users of a credential store file");
    user->require_subcommand(1);
    // The parser writes into this object through references taken below, and the callbacks' copies
    // of the pointer keep it alive after this function returns.
    auto options = std::make_shared<UserOptions>();

    // Adds the options the subcommands have in common. It captures by reference, which is fine as
    // it is called only within this function.
    auto common = [&](CLI::App* command, bool needsRealm, bool needsName) {
        command->add_option("--store", options->store, "The credential store file")->required();
        CLI::Option* realm = command->add_option(
            "--realm", options->realm,
            needsRealm ? "The realm the digests are made for" : "Checked against the store's realm when given");
        if (needsRealm) realm->required();
        if (needsName) command->add_option("name", options->name, "The user name")->required();
    };
    CLI::App* add = user->add_subcommand("add", "Add a user; the password is asked for, never an argument");
    common(add, true, true);
    CLI::App* passwd = user->add_subcommand("passwd", "Change a user's password");
    common(passwd, true, true);
    for (CLI::App* command : {add, passwd}) {
        command->add_flag("--password-stdin", options->passwordStdin,
                          "Read the password as one line of standard input");
        // The empty group name keeps this option out of the help text. IsMember stops other values
        // at parsing, which TimingOf relies on.
        command->add_option("--store-replies", options->storeReplies, "When the store answers: inline or deferred")
            ->check(CLI::IsMember({"inline", "deferred"}))
            ->group("");
    }
    CLI::App* remove = user->add_subcommand("remove", "Remove a user");
    common(remove, false, true);
    CLI::App* list = user->add_subcommand("list", "List the user names");
    common(list, false, false);

    // The inner lambda copies the options pointer too, so the stored action does not depend on the
    // callback that made it.
    add->callback([&globals, &action, options] {
        action = [&globals, options] { return SetPassword(globals, *options, true); };
    });
    passwd->callback([&globals, &action, options] {
        action = [&globals, options] { return SetPassword(globals, *options, false); };
    });
    // Neither remove nor list loads the plug-in, so their actions do not need globals.
    remove->callback([&action, options] { action = [options] { return Remove(*options); }; });
    list->callback([&action, options] { action = [options] { return List(*options); }; });
}

}  // namespace zx8tool
