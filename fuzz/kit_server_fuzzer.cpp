// The reference server's request path with a fuzzed Authorization value: the
// raw header bytes go through the host kit's server facade, as zx8-host serve
// hands them on, to the loaded module and a credential store of the target's
// own. The first byte chooses how the store and the host's nonce check behave.
//
//   byte 0, bits 0-1: the store finds alice at once, answers after the call
//                     returned, reports a fault, or finds no one
//           bits 2-3: no nonce check, a check that accepts, one that refuses
//           bit 4:    the realm is the next run of bytes (its length byte first)
//   then: the Authorization bytes, as they came (NUL, CR and LF included)

#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "host/credential_store.h"
#include "host/module.h"
#include "host/server.h"
#include "independent_host/described_reader.h"
#include "require.h"

using namespace zx8::host;

namespace {

// alice, Media, secret
constexpr char kAliceDigest[] = "856ec344a39e45c118ccd45e3c642fc2";

enum class StoreMode { Now, Later, Fault, Nobody };

class FuzzStore final : public CredentialStore {
public:
    explicit FuzzStore(StoreMode mode) : mode(mode) {}
    void LookUp(std::string_view user, LookupCompletion done) override
    {
        ++lookups;
        switch (mode) {
            case StoreMode::Now:
                if (user == "alice") {
                    done.Found(digest);
                } else {
                    done.NotFound();
                }
                break;
            case StoreMode::Later:
                held.push_back(std::move(done));
                heldUsers.emplace_back(user);
                break;
            case StoreMode::Fault:
                done.Fault("the fuzz store is down");
                break;
            case StoreMode::Nobody:
                done.NotFound();
                break;
        }
    }
    Status Put(std::string_view, std::string_view) override { return zx8::E_NOTIMPL; }
    Status Remove(std::string_view) override { return zx8::E_NOTIMPL; }
    void AnswerHeld()
    {
        for (size_t i = 0; i < held.size(); ++i) {
            if (heldUsers[i] == "alice") {
                held[i].Found(digest);
            } else {
                held[i].NotFound();
            }
        }
        held.clear();
        heldUsers.clear();
    }

    const StoreMode mode;
    std::string digest = kAliceDigest;
    int lookups = 0;

private:
    std::vector<LookupCompletion> held;
    std::vector<std::string> heldUsers;
};

const Module* module = nullptr;

// The realm's text: its bytes up to the first NUL, which may only be followed by
// more NULs.
std::string RealmText(const std::string& bytes)
{
    const size_t nul = bytes.find('\0');
    if (nul == std::string::npos) return bytes;
    return bytes.find_first_not_of('\0', nul) == std::string::npos ? bytes.substr(0, nul) : bytes;
}

bool Writable(const std::string& realm)
{
    return realm.size() <= 255 && realm.find_first_of(std::string("\"\r\n\0", 4)) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static Module loaded = Module::Load(ZX8_MODULE_PATH);
    zx8fuzz::Require(loaded.Loaded(), "the module did not load");
    module = &loaded;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zx8fuzz::FuzzInput input(data, size);
    const uint8_t flags = input.Byte();
    static constexpr StoreMode kModes[] = {StoreMode::Now, StoreMode::Later, StoreMode::Fault, StoreMode::Nobody};
    const StoreMode mode = kModes[flags & 3];
    const int nonceCheck = (flags >> 2) & 3;  // 0: none, 1: accepts, 2 and 3: refuses
    const std::string realm = (flags & 16) != 0 ? input.ShortText() : std::string("Media");
    const std::vector<uint8_t> bytes = input.Rest();
    const std::string authorization(bytes.begin(), bytes.end());

    auto store = std::make_shared<FuzzStore>(mode);
    int nonceChecks = 0;
    ServerOptions options;
    options.realm = realm;
    options.store = store;
    if (nonceCheck != 0) {
        options.nonceFresh = [&nonceChecks, nonceCheck](std::string_view) {
            ++nonceChecks;
            return nonceCheck == 1;
        };
    }
    const Server server(*module, std::move(options));

    int done = 0;
    std::optional<Verification> result;
    server.VerifyLater(authorization, [&](Verification v) {
        ++done;
        result = std::move(v);
    });
    store->AnswerHeld();
    zx8fuzz::Require(done == 1, "an exchange that did not end exactly once");
    const Verification& v = *result;

    if (v.verdict == Verdict::Verified) {
        zx8fuzz::Require(!v.user.empty(), "a verified answer without a user");
        zx8fuzz::Require(mode == StoreMode::Now || mode == StoreMode::Later, "verified without a stored digest");
        zx8fuzz::Require(nonceCheck <= 1, "verified although the nonce was refused");
        if (nonceCheck == 1) zx8fuzz::Require(nonceChecks == 1 && v.nonce, "verified without its nonce checked");
    }
    if (v.verdict == Verdict::Refused) {
        // A store that could not answer is a fault, never a refusal.
        zx8fuzz::Require(mode != StoreMode::Fault || store->lookups == 0, "a store fault told as a refusal");
        zx8fuzz::Require(v.challenge.rfind("ZX8 realm=\"" + RealmText(realm) + "\", nonce=\"", 0) == 0,
                         "a refusal without a challenge of the realm");
        const std::optional<independent_host::DescribedPairs> pairs = independent_host::ReadAsDescribed(v.challenge);
        zx8fuzz::Require(independent_host::StaysOneLine(v.challenge) && pairs && pairs->size() == 2,
                         "a challenge a peer reads differently");
    }
    if (!Writable(RealmText(realm)))
        zx8fuzz::Require(v.verdict != Verdict::Refused, "a challenge with a realm that breaks it");
    return 0;
}
