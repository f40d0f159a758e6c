/*
 * Checks one user's password against the store, or adds a whole file of users to it. In both cases
 * the plug-in turns a password into a digest by "storing" it in a DigestMaker, from which the host
 * takes it to compare or add. A batch is read and checked completely before the store is opened,
 * so a bad line changes nothing. Passwords and digests are wiped as soon as they have been used,
 * which is why the order of the wipes and throws matters.
 */
#include "tools/cli/user_batch_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "host/byte_buffer.h"
#include "host/provisioning.h"
#include "tools/cli/plugin_loading.h"
#include "tools/cli/store_option.h"
#include "tools/client/password_input.h"
#include "tools/client/secret_memory.h"
#include "tools/client/terminal.h"
#include "tools/common/names.h"
#include "tools/common/tool_error.h"

namespace zx8tool {

namespace {

// A store that only receives: it keeps the stored digest the plug-in makes for a
// password, so that the host compares or adds it without ever composing one itself.
class DigestMaker final : public zx8::host::CredentialStore {
public:
    ~DigestMaker() override { zx8::host::WipeString(digest); }
    void LookUp(std::string_view, zx8::host::LookupCompletion done) override { done.NotFound(); }
    zx8::host::Status Put(std::string_view, std::string_view storedDigest) override
    {
        // Wiped before the assignment, which could otherwise free the old buffer with its contents
        // still in it.
        zx8::host::WipeString(digest);
        digest.assign(storedDigest);
        return zx8::S_OK;
    }
    zx8::host::Status Remove(std::string_view) override { return zx8::E_NOTIMPL; }

    std::string digest;
};

// The stored digest of name, realm and password, made by the plug-in; the caller wipes it.
std::string StoredDigest(const zx8::host::Module& module, const std::string& realm, const std::string& name,
                         const std::string& password)
{
    // Shared with the provisioning object, which is a temporary; this reference keeps the digest
    // readable after that is gone.
    auto maker = std::make_shared<DigestMaker>();
    zx8::host::ProvisioningOptions provisioning;
    provisioning.realm = realm;
    provisioning.store = maker;
    const zx8::host::Status status =
        zx8::host::Provisioning(module, std::move(provisioning)).SetPassword(name, password);
    // A success status without a digest is a failure too: an empty string must not reach the
    // comparison or the store.
    if (!status || maker->digest.empty())
        throw ToolError(kUserError, "the plug-in made no digest for user " + name + " (" + status.Text() + ")");
    return std::move(maker->digest);
}

// Every character compared, wherever they differ.
bool SameDigest(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    unsigned char differ = 0;
    // Differences are gathered with OR instead of ending the loop at the first, so the time taken
    // does not tell where the strings part. 'a' against 'b' leaves 3 in differ, and no later match
    // clears it. Only a difference in length returns early.
    for (size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

// The user's stored digest; nothing when there is no such user. Throws on a store
// fault. A store may answer later, from a thread of its own: the answer is awaited.
std::optional<std::string> StoredDigestOf(UserStore& store, const std::string& name)
{
    struct Found {
        zx8::host::LookupOutcome outcome;
        std::string text;
    };
    // The callback owns a share of the promise, because get() can wake this thread while set_value
    // is still finishing on the store's thread.
    auto answer = std::make_shared<std::promise<Found>>();
    std::future<Found> later = answer->get_future();
    store.LookUp(
        name, zx8::host::LookupCompletion::Calling([answer](zx8::host::LookupOutcome outcome, std::string_view text) {
            // The text is copied because the view need not stay valid once the callback returns.
            answer->set_value({outcome, std::string(text)});
        }));
    Found found = later.get();
    if (found.outcome == zx8::host::LookupOutcome::NotFound) return std::nullopt;
    if (found.outcome == zx8::host::LookupOutcome::Fault)
        throw ToolError(kStoreError,
                        "the store cannot answer" + (found.text.empty() ? std::string() : ": " + found.text));
    return std::move(found.text);
}

struct BatchLine {
    std::string name;
    std::string password;
};

// Wipes every password on the way out, whatever ends the command.
struct BatchLines {
    ~BatchLines()
    {
        for (BatchLine& line : lines) zx8::host::WipeString(line.password);
    }
    std::vector<BatchLine> lines;
};

// Fills batch or throws with the file and line number in the message. Blank lines are skipped but
// still counted, so the number matches the file. A file name of "-" reads standard input, which is
// left open.
void ReadBatch(const std::string& file, const std::string& realm, BatchLines& batch)
{
    const bool fromStdin = file == "-";
    const int fd = fromStdin ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError(kUsage, "--batch " + file + ": " + std::strerror(errno));
    KeepSecretsOutOfCoreDumps();
    std::set<std::string> names;
    std::string failure;
    for (int number = 1; failure.empty(); ++number) {
        std::optional<std::string> line = ReadLineFrom(fd, SecretBuffer(), kSecretRoom - 1);
        if (!line) break;
        if (line->empty()) continue;
        const std::string where = "--batch " + file + ", line " + std::to_string(number) + ": ";
        // The first colon divides the line, so "anna:se:cret" is user anna with the password
        // "se:cret"; a name cannot contain a colon.
        const size_t colon = line->find(':');
        BatchLine entry;
        if (colon != std::string::npos) {
            entry.name = line->substr(0, colon);
            entry.password = SecretBuffer();
            // Appended straight into the secret buffer: going through substr could leave a copy of
            // the password in a temporary that nobody wipes.
            entry.password.append(*line, colon + 1);
        }
        // Wiped before the checks, so that when one of them throws only entry still holds the
        // password.
        zx8::host::WipeString(*line);
        try {
            if (colon == std::string::npos) throw ToolError(kUsage, "not a name:password line");
            CheckUserName(entry.name);
            if (entry.password.empty()) throw ToolError(kUserError, "the password is empty");
            if (entry.password.find('\0') != std::string::npos)
                throw ToolError(kUserError, "the password holds a NUL character");
            CheckPasswordFits(entry.name, realm, entry.password);
            if (!names.insert(entry.name).second) throw ToolError(kUsage, "user " + entry.name + " comes twice");
        } catch (const ToolError& e) {
            // The entry is not in batch yet, so the destructor of BatchLines would not reach this
            // password.
            zx8::host::WipeString(entry.password);
            if (!fromStdin) ::close(fd);
            // Keeps the code of the failed check and puts the place in front of its message.
            throw ToolError(e.code, where + e.what());
        }
        batch.lines.push_back(std::move(entry));
    }
    if (!fromStdin) ::close(fd);
    if (batch.lines.empty()) throw ToolError(kUserError, "--batch " + file + ": no name:password line");
}

}  // namespace

// The user is looked up before the password is asked for, so an unknown name fails without a
// prompt. An empty realm skips the realm check; the digest is made for the store's own realm
// either way.
int CheckUserPassword(const Globals& globals, const std::string& location, const std::string& realm,
                      const std::string& name, bool passwordStdin)
{
    CheckUserName(name);
    std::shared_ptr<UserStore> store = OpenStore(location);
    if (!realm.empty()) CheckStoreRealm(*store, realm);
    std::optional<std::string> stored = StoredDigestOf(*store, name);
    if (!stored) throw ToolError(kUserError, "no user " + name + " in " + location);
    std::unique_ptr<zx8::host::Module> module = LoadPlugin(globals.plugin);
    std::string password = ReadPassword(passwordStdin, false, "Password for " + name + ": ");
    std::string made;
    try {
        // Both secrets are wiped on failure as well, because the plug-in's refusal arrives as an
        // exception.
        made = StoredDigest(*module, store->Realm(), name, password);
    } catch (...) {
        zx8::host::WipeString(password);
        zx8::host::WipeString(*stored);
        throw;
    }
    zx8::host::WipeString(password);
    const bool right = SameDigest(made, *stored);
    zx8::host::WipeString(made);
    zx8::host::WipeString(*stored);
    // Thrown only after the password and both digests are wiped.
    if (!right) throw ToolError(kRefused, "wrong password for user " + name);
    std::cout << "the password of user " << name << " is right\n";
    return kOk;
}

int AddUsersFromFile(const Globals& globals, const std::string& location, const std::string& realm,
                     const std::string& file)
{
    CheckRealm(realm);
    BatchLines batch;
    // Read before the store is opened with create set, so a faulty file does not leave a new,
    // empty store behind.
    ReadBatch(file, realm, batch);
    StoreOpening opening;
    opening.create = true;
    opening.realmForNewStore = realm;
    std::shared_ptr<UserStore> store = OpenStore(location, opening);
    CheckStoreRealm(*store, realm);
    std::unique_ptr<zx8::host::Module> module = LoadPlugin(globals.plugin);
    try {
        // A first pass over all names, so that a user who exists already stops the command before
        // anything is added.
        for (const BatchLine& line : batch.lines) {
            if (store->Has(line.name))
                throw ToolError(kUserError, "user " + line.name + " exists already; nothing was added");
        }
        size_t added = 0;
        for (BatchLine& line : batch.lines) {
            std::string digest = StoredDigest(*module, realm, line.name, line.password);
            zx8::host::WipeString(line.password);
            // Users are added one at a time, and another process may add a name after the first
            // pass. If that happens to the third of 5 users, the error says 2 of the 5 were added,
            // and those two stay.
            const UserStore::Change change = store->Add(line.name, digest);
            zx8::host::WipeString(digest);
            if (change == UserStore::Change::Exists)
                throw ToolError(kUserError, "user " + line.name + " exists already (added meanwhile); " +
                                                std::to_string(added) + " of the " +
                                                std::to_string(batch.lines.size()) + " users were added");
            std::cout << "added user " << line.name << " in " << location << " (realm \"" << realm << "\")\n";
            ++added;
        }
    } catch (const UserStoreError& e) {
        throw ToolError(kStoreError, e.what());
    }
    return kOk;
}

}  // namespace zx8tool
