// A C++17 host: provisions alice, answers a challenge, verifies the answer once
// and refuses it the second time, with the kit's defaults only.
#include <cstdio>
#include <map>

#include "host/client.h"
#include "host/provisioning.h"
#include "host/server.h"

using namespace zx8::host;

struct MapStore final : CredentialStore {
    std::map<std::string, std::string, std::less<>> digests;
    void LookUp(std::string_view user, LookupCompletion done) override
    {
        // std::less<> lets find compare the string_view directly, with no temporary string for the
        // key.
        auto found = digests.find(user);
        if (found != digests.end()) {
            done.Found(found->second);
        } else {
            // An unknown user needs this explicit answer, since a completion dropped unanswered
            // counts as a fault, not a refusal.
            done.NotFound();
        }
    }
    Status Put(std::string_view user, std::string_view digest) override
    {
        digests[std::string(user)] = std::string(digest);
        return zx8::S_OK;
    }
    // erase returns the number of entries removed, so removing an unknown user gives 0 and E_FAIL.
    Status Remove(std::string_view user) override { return digests.erase(std::string(user)) ? zx8::S_OK : zx8::E_FAIL; }
};

int main()
{
    // Server and Provisioning share this store, so the digest SetPassword writes is the one Verify
    // looks up.
    auto store = std::make_shared<MapStore>();
    ServerOptions options;
    options.realm = "Media";
    options.store = store;
    // The module straight from Load: the facades share it.
    const Server server(Module::Load(ZX8_MODULE), options);
    const Module module = Module::Load(ZX8_MODULE);
    if (!module) return std::fprintf(stderr, "%s\n", module.Message().c_str()), 4;
    // The realm must match the server's, because the stored digest is computed over user, realm
    // and password.
    if (!Provisioning(module, {"Media", store}).SetPassword("alice", "secret")) return 1;
    const ClientAnswer answer =
        Client(module, {}).Answer(server.Challenge().value, CredentialsCallback([](const Prompt&) {
                                      return std::optional<Credentials>(Credentials{"alice", "secret"});
                                  }));
    const Verification first = server.Verify(answer.authorization);
    // The same text again: its nonce was used up by the first Verify, so the order of these two
    // calls matters.
    const Verification replay = server.Verify(answer.authorization);
    std::printf("first: %s, replay: %s (%s)\n", VerdictName(first.verdict), VerdictName(replay.verdict),
                replay.status.Name());
    // Exit codes tell the failures apart: 4 for loading, 1 for provisioning, 3 for a wrong
    // verdict.
    return first.verdict == Verdict::Verified && replay.verdict == Verdict::Refused ? 0 : 3;
}
