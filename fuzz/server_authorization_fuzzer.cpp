// The server path with a fuzzed Authorization header: Authenticate parses it,
// asks the credential store for the user's stored digest and verifies the
// response. The first byte chooses how the host and the store behave.
//
//   byte 0, bit 0: the header buffer carries no terminating NUL
//           bits 1-2: the store answers at once, later, never, or with a failure
//           bit 3: a second Authenticate follows on the same object
//           bit 4: the context offers no nonce source
//           bit 5: the realm is the next run of bytes (its length byte first)
//   then: the header bytes

#include <cstring>

#include "fuzz_input.h"
#include "independent_host/all.h"
#include "interfaces/all.h"
#include "require.h"

using namespace zx8;
using namespace independent_host;

namespace {

// alice, Sales Media, wonderland; other users have digests no formula gives.
constexpr char kAliceDigest[] = "39d7cd66b9e7d0bedb509780dff8170f";

// The realm's text: its bytes up to the first NUL, which may only be followed by
// more NULs.
std::string RealmText(const std::string& bytes)
{
    const size_t nul = bytes.find('\0');
    if (nul == std::string::npos) return bytes;
    return bytes.find_first_not_of('\0', nul) == std::string::npos ? bytes.substr(0, nul) : bytes;
}

// Whether a realm may be challenged with: a text a peer reads back whole.
bool Writable(const std::string& realm)
{
    return realm.size() <= 255 && realm.find_first_of(std::string("\"\r\n\0", 4)) == std::string::npos;
}

void OneExchange(IAuthServerExchange* exchange, HostRequest& request, ServerReply& reply, CredentialStore& store,
                 const std::string& realm)
{
    const size_t before = reply.Completions().size();
    const Result result = exchange->Authenticate(&reply, &request);
    store.DeliverPending();
    const size_t ended = reply.Completions().size() - before;
    zx8fuzz::Require(ended <= 1, "an exchange ended twice");
    if (store.fetchTiming != ReplyTiming::Never) zx8fuzz::Require(ended == 1, "an exchange never ended");
    (void)result;
    for (const HostRequest::Stored& stored : request.StoredResponseHeaders()) {
        const std::optional<std::string> challenge = FindText(stored.texts, "WWW-Authenticate");
        zx8fuzz::Require(challenge && challenge->rfind("ZX8 realm=\"" + realm + "\", nonce=\"", 0) == 0,
                         "a challenge without the scheme and realm");
        const std::optional<DescribedPairs> pairs = ReadAsDescribed(*challenge);
        zx8fuzz::Require(StaysOneLine(*challenge) && pairs && pairs->size() == 2 && (*pairs)[0].second == realm,
                         "a challenge a peer reads differently");
    }
    if (!Writable(realm)) {
        zx8fuzz::Require(request.StoredResponseHeaders().empty(), "a challenge with a realm that breaks it");
        // A verified answer needs no challenge, so only a refusal has a realm to refuse.
        if (ended == 1 && exchange->IsAuthorized() == 0)
            zx8fuzz::Require(reply.Completions().back().status == E_INVALIDARG, "a refused realm not told");
    }
    if (exchange->IsAuthorized() == 1) {
        Ref<IAuthPrincipal> principal = QueryRef<IAuthPrincipal>(exchange);
        Ref<IByteBuffer> user;
        zx8fuzz::Require(principal->GetUserName(user.Out()) == S_OK && HoldsText(user.Get()),
                         "an authorized user without a name");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Loaded before the fuzzing starts, so its coverage counters are seen.
    zx8fuzz::Require(SharedModule().Loaded(), "the module did not load");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zx8fuzz::FuzzInput input(data, size);
    const uint8_t flags = input.Byte();
    const std::string realm = (flags & 32) != 0 ? input.ShortText() : std::string("Sales Media");
    std::vector<uint8_t> header = input.Rest();
    if ((flags & 1) == 0) header.push_back(0);

    HostByteBuffer headerBuffer(header);  // first: the request's header set holds it
    HostContext context;
    HostPropertySet options;
    HostRequest request;
    ServerReply reply;
    options.PutText("Realm", realm);
    options.PutText("DatabaseID", "users");
    CredentialStore& store = context.Store();
    store.AddUser("alice", kAliceDigest);
    store.AddUser("bob", "not a digest");
    store.AddUser("", "d41d8cd98f00b204e9800998ecf8427e");
    static constexpr ReplyTiming kTimings[] = {ReplyTiming::AtOnce, ReplyTiming::Later, ReplyTiming::Never,
                                               ReplyTiming::AtOnce};
    store.fetchTiming = kTimings[(flags >> 1) & 3];
    if (((flags >> 1) & 3) == 3) store.fetchStatus = E_FAIL;
    if ((flags & 16) != 0) context.Withhold(INonceSource::kIid);
    request.RequestHeaders().SetText("Authorization", &headerBuffer);
    {
        PluginObject plugin;
        zx8fuzz::Require(plugin.IsSet(), "no authenticator");
        Ref<IAuthServerSetup> setup = plugin.As<IAuthServerSetup>();
        setup->AttachServerContext(context.Unknown());
        setup->Configure(&options);
        Ref<IAuthServerExchange> exchange = plugin.As<IAuthServerExchange>();
        OneExchange(exchange.Get(), request, reply, store, RealmText(realm));
        if ((flags & 8) != 0) OneExchange(exchange.Get(), request, reply, store, RealmText(realm));
    }
    // A store that never answered still holds the plug-in's reply, which keeps
    // the authenticator; once it lets go, the authenticator must be gone and must
    // have let go of every host object.
    store.ForgetPending();
    zx8fuzz::Require(request.Balanced() && reply.Balanced() && options.Balanced(), "a host object still held");
    zx8fuzz::Require(context.Refs() == 0 && context.OverReleases() == 0, "the context still held");
    return 0;
}
