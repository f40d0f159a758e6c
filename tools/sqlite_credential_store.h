#pragma once
// The program's credential store: the kit's store interface over the SQLite
// store file, opened afresh for every operation (so a user removed by another
// program is refused from the next request on). In the deferred timing lookups
// are answered on a thread of their own.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "host/credential_store.h"
#include "tools/answer_thread.h"
#include "tools/sqlite_store.h"

namespace zx8tool {

using ErrorSink = std::function<void(const std::string&)>;

class SqliteCredentialStore final : public zx8::host::CredentialStore {
public:
    struct Settings {
        std::filesystem::path file;
        SqliteStore::Mode mode = SqliteStore::Mode::MustExist;  // CreateIfMissing makes the store on Put
        std::string realmForNewStore;
        ReplyTiming timing = ReplyTiming::Inline;
        ErrorSink errors;  // store failures, for the operator's log; called from any thread
    };
    explicit SqliteCredentialStore(Settings settings);

    void LookUp(std::string_view user, zx8::host::LookupCompletion done) override;
    zx8::host::Status Put(std::string_view user, std::string_view storedDigest) override;
    zx8::host::Status Remove(std::string_view user) override;

private:
    void Report(const std::string& message) noexcept;
    static void Answer(const Settings& settings, const std::string& user, zx8::host::LookupCompletion& done);

    Settings settings;
    std::unique_ptr<AnswerThread> answers;  // deferred timing only; destroyed first
};

}  // namespace zx8tool
