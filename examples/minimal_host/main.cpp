// A server and a client in one process: provision alice, challenge, answer with
// the right and a wrong password, verify each, then replay the good answer, which
// the Server refuses by itself (its nonces carry their time; each is answered once).
#include <cstdio>
#include <map>

#include "host/client.h"
#include "host/provisioning.h"
#include "host/server.h"

using namespace zx8::host;

// The host's store: user name to stored digest, answered at once.
struct MapStore final : CredentialStore {
    std::map<std::string, std::string, std::less<>> digests;
    void LookUp(std::string_view user, LookupCompletion done) override
    {
        auto found = digests.find(user);
        found != digests.end() ? done.Found(found->second) : done.NotFound();
    }
    Status Put(std::string_view user, std::string_view digest) override
    {
        digests[std::string(user)] = digest;
        return zx8::S_OK;
    }
    Status Remove(std::string_view user) override { return digests.erase(std::string(user)) ? zx8::S_OK : zx8::E_FAIL; }
};

int main()
{
    const Module module = Module::Load(ZX8_MODULE);
    if (!module) return std::fprintf(stderr, "%s\n", module.Message().c_str()), 1;
    auto store = std::make_shared<MapStore>();
    const Status added = Provisioning(module, {"Media", store}).SetPassword("alice", "open sesame");
    std::printf("provisioned alice: %s, the store holds %s\n", added.Name(), store->digests["alice"].c_str());

    const Server server(module, {"Media", store});
    const Client client(module, {std::make_shared<MemoryPreferences>()});
    bool asExpected = added.Ok() && IsStoredDigest(store->digests["alice"]);
    std::string good;
    for (const char* password : {"open sesame", "wrong"}) {
        const std::string challenge = server.Challenge().value;
        const ClientAnswer answer = client.Answer(challenge, CredentialsCallback([&](const Prompt&) {
                                                      return std::optional<Credentials>({"alice", password});
                                                  }));
        const Verification v = server.Verify(answer.authorization);
        std::printf("WWW-Authenticate: %s\nAuthorization: %s\n=> %s %s\n", challenge.c_str(),
                    answer.authorization.c_str(), VerdictName(v.verdict), v.user.c_str());
        asExpected = asExpected && v.verdict == (password[0] == 'o' ? Verdict::Verified : Verdict::Refused);
        if (password[0] == 'o') good = answer.authorization;
    }
    // The same Authorization a second time, as an eavesdropper would send it.
    const Verification replay = server.Verify(good);
    std::printf("replayed => %s (%s: %s)\n", VerdictName(replay.verdict), replay.status.Name(), replay.detail.c_str());
    asExpected = asExpected && replay.verdict == Verdict::Refused;
    std::printf("%s\n", asExpected ? "minimal host: as expected" : "minimal host: NOT as expected");
    return asExpected ? 0 : 3;
}
