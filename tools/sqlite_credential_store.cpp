/*
 * Carries out each lookup or change on a freshly opened store and translates the outcome for the
 * host interface. Lookups answer through a completion, on the caller's thread or on the answer
 * thread; changes run on the caller's thread and turn a StoreError into a status.
 */
#include "tools/sqlite_credential_store.h"

#include <memory>

#include "host/byte_buffer.h"

namespace zx8tool {

using zx8::host::LookupCompletion;
using zx8::host::Status;

SqliteCredentialStore::SqliteCredentialStore(Settings given) : settings(std::move(given))
{
    if (settings.timing == ReplyTiming::Deferred) answers = std::make_unique<AnswerThread>();
}

// An exception from the sink is dropped, so logging cannot alter the status that Put or Remove
// returns.
void SqliteCredentialStore::Report(const std::string& message) noexcept
{
    try {
        if (settings.errors) settings.errors(message);
    } catch (...) {
    }
}

// Shared by both timings. An unknown user and a store that failed stay distinct: NotFound for the
// one, Fault for the other.
void SqliteCredentialStore::Answer(const Settings& settings, const std::string& user, LookupCompletion& done)
{
    try {
        std::optional<std::string> digest =
            SqliteStore::Open(settings.file, SqliteStore::Mode::MustExist)->FetchDigest(user);
        if (digest) {
            done.Found(*digest);
            // The local copy of the digest is wiped once the completion has been given it.
            zx8::host::WipeString(*digest);
        } else {
            done.NotFound();
        }
    } catch (const StoreError& e) {
        if (settings.errors) settings.errors(e.what());
        done.Fault(e.what());
    }
}

void SqliteCredentialStore::LookUp(std::string_view user, LookupCompletion done)
{
    if (!answers) return Answer(settings, std::string(user), done);
    // A completion moves but does not copy: it travels in a shared holder.
    auto held = std::make_shared<LookupCompletion>(std::move(done));
    // The name is copied because the caller's view may end before the task runs. The task also
    // uses this object's settings, so they must outlive the answer thread.
    answers->Post([this, name = std::string(user), held] {
        try {
            Answer(settings, name, *held);
        } catch (...) {
            // Answer catches only StoreError. Anything else, such as an exception from the error
            // sink, ends here and does not escape into the answer thread.
            held->Fault("the store failed");
        }
    });
}

Status SqliteCredentialStore::Put(std::string_view user, std::string_view storedDigest)
{
    try {
        SqliteStore::Open(settings.file, settings.mode, settings.realmForNewStore)
            ->PutDigest(std::string(user), std::string(storedDigest));
        return zx8::S_OK;
    } catch (const StoreError& e) {
        Report(e.what());
        return zx8::E_FAIL;
    }
}

// An unknown user also gives E_FAIL, but without a report, since nothing went wrong in the store.
Status SqliteCredentialStore::Remove(std::string_view user)
{
    try {
        return SqliteStore::Open(settings.file, SqliteStore::Mode::MustExist)->RemoveUser(std::string(user))
                   ? Status(zx8::S_OK)
                   : Status(zx8::E_FAIL);
    } catch (const StoreError& e) {
        Report(e.what());
        return zx8::E_FAIL;
    }
}

}  // namespace zx8tool
