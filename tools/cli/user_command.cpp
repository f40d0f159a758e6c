// zx8-host user add|passwd|remove|list: the users of a credential store file.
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
#include "tools/cli/plugin_loading.h"
#include "tools/cli/store_option.h"
#include "tools/client/password_input.h"
#include "tools/common/names.h"
#include "tools/common/tool_error.h"
#include "tools/store/user_store.h"

namespace zx8tool {

namespace {

struct UserOptions {
    std::string store;
    std::string realm;
    std::string name;
    bool passwordStdin = false;
};

// The store as the provisioning facade writes to it: an add that never replaces,
// or a change that never adds, each one statement; what happened is kept.
class OneWrite final : public zx8::host::CredentialStore {
public:
    OneWrite(UserStore& store, bool adding) : store(store), adding(adding) {}
    void LookUp(std::string_view user, zx8::host::LookupCompletion done) override
    {
        store.LookUp(user, std::move(done));
    }
    zx8::host::Status Put(std::string_view user, std::string_view storedDigest) override
    {
        try {
            change = adding ? store.Add(user, storedDigest) : store.Replace(user, storedDigest);
        } catch (const UserStoreError& e) {
            fault = e.what();
            return zx8::E_FAIL;
        }
        return change == UserStore::Change::Done ? zx8::S_OK : zx8::E_FAIL;
    }
    zx8::host::Status Remove(std::string_view) override { return zx8::E_NOTIMPL; }

    UserStore& store;
    const bool adding;
    std::optional<UserStore::Change> change;
    std::string fault;
};

int SetPassword(const Globals& globals, const UserOptions& options, bool adding)
{
    CheckRealm(options.realm);
    CheckUserName(options.name);
    // An add makes the store when there is none; several adds may do so at once.
    StoreOpening opening;
    opening.create = adding;
    opening.realmForNewStore = options.realm;
    std::shared_ptr<UserStore> store = OpenStore(options.store, opening);
    {
        CheckStoreRealm(*store, options.realm);
        const bool known = store->Has(options.name);
        // Told before the password is asked for; the write itself decides in the end.
        if (adding && known)
            throw ToolError(kUserError, "user " + options.name + " exists already; change the password with passwd");
        if (!adding && !known) throw ToolError(kUserError, "no user " + options.name + " in " + options.store);
    }
    std::unique_ptr<zx8::host::Module> module = LoadPlugin(globals.plugin);

    std::string password = ReadPassword(options.passwordStdin, true, "Password for " + options.name + ": ");
    try {
        CheckPasswordFits(options.name, options.realm, password);
    } catch (...) {
        zx8::host::WipeString(password);
        throw;
    }
    auto write = std::make_shared<OneWrite>(*store, adding);
    zx8::host::ProvisioningOptions provisioning;
    provisioning.realm = options.realm;
    provisioning.store = write;
    provisioning.databaseId = store->Location();
    const zx8::host::Status status =
        zx8::host::Provisioning(*module, std::move(provisioning)).SetPassword(options.name, password);
    zx8::host::WipeString(password);
    if (!write->fault.empty()) throw ToolError(kStoreError, write->fault);
    if (write->change == UserStore::Change::Exists)
        throw ToolError(kUserError, "user " + options.name + " exists already; change the password with passwd");
    if (write->change == UserStore::Change::NoSuchUser)
        throw ToolError(kUserError, "no user " + options.name + " in " + options.store);
    if (!status) throw ToolError(kFailure, "the store did not take the password (" + ResultText(status.Code()) + ")");
    std::cout << (adding ? "added user " : "changed the password of user ") << options.name << " in " << options.store
              << " (realm \"" << options.realm << "\")\n";
    return kOk;
}

int Remove(const UserOptions& options)
{
    std::shared_ptr<UserStore> store = OpenStore(options.store);
    if (!options.realm.empty()) CheckStoreRealm(*store, options.realm);
    if (store->RemoveUser(options.name) != UserStore::Change::Done)
        throw ToolError(kUserError, "no user " + options.name + " in " + options.store);
    std::cout << "removed user " << options.name << " from " << options.store << "\n";
    return kOk;
}

int List(const UserOptions& options)
{
    std::shared_ptr<UserStore> store = OpenStore(options.store);
    if (!options.realm.empty()) CheckStoreRealm(*store, options.realm);
    for (const std::string& name : store->Users()) std::cout << name << "\n";
    return kOk;
}

}  // namespace

void AddUserCommand(CLI::App& app, const Globals& globals, Action& action)
{
    CLI::App* user = app.add_subcommand("user", "Manage the users of a credential store file");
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
    };
    CLI::App* add = user->add_subcommand("add", "Add a user; the password is asked for, never an argument");
    common(add, true, true);
    CLI::App* passwd = user->add_subcommand("passwd", "Change a user's password");
    common(passwd, true, true);
    for (CLI::App* command : {add, passwd}) {
        command->add_flag("--password-stdin", options->passwordStdin,
                          "Read the password as one line of standard input");
    }
    CLI::App* remove = user->add_subcommand("remove", "Remove a user");
    common(remove, false, true);
    CLI::App* list = user->add_subcommand("list", "List the user names");
    common(list, false, false);

    add->callback([&globals, &action, options] {
        action = [&globals, options] { return SetPassword(globals, *options, true); };
    });
    passwd->callback([&globals, &action, options] {
        action = [&globals, options] { return SetPassword(globals, *options, false); };
    });
    remove->callback([&action, options] { action = [options] { return Remove(*options); }; });
    list->callback([&action, options] { action = [options] { return List(*options); }; });
}

}  // namespace zx8tool
