/*
 * Turns the Authorization values of a request into one decision: accepted, challenged, slowed
 * down, store fault or broken. Check calls Decide, which goes through its steps in order and
 * leaves at the first that fails: the header's shape, the back-off, verification by the plug-in,
 * the nonce's age, then its first use. Check then adds a challenge where one is still needed,
 * turns exceptions into Broken and counts the result. The back-off, the nonces and the used-nonce
 * set are shared by the threads that call the gate, while the facades are spread over them.
 */
#include "tools/auth/server_gate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <optional>

#include "tools/auth/metered_store.h"
#include "tools/auth/scheme_parameters.h"

namespace zx8tool {

namespace {

using HostVerdict = zx8::host::Verdict;
using zx8::host::Verification;
using Kind = GateDecision::Kind;

GateDecision Decided(Kind kind, std::string detail)
{
    GateDecision decision;
    decision.kind = kind;
    decision.detail = std::move(detail);
    return decision;
}

// A challenge still to be made, with why the request gets one.
GateDecision Challenged(std::string why) { return Decided(Kind::Challenged, std::move(why)); }

GateDecision StoreFault(const std::string& why, int retryAfterSeconds)
{
    GateDecision fault = Decided(Kind::StoreFault, "store fault: " + why);
    fault.retryAfterSeconds = retryAfterSeconds;
    return fault;
}

GateDecision SlowedDown(const LoginBackoff::Wait& wait)
{
    GateDecision slowed = Decided(Kind::SlowedDown, {});
    // Rounded up, so that a client that obeys Retry-After does not come back too early: 1.2 s left
    // is told as 2, and a wait above zero is never told as 0.
    slowed.retryAfterSeconds = std::chrono::ceil<std::chrono::seconds>(wait.time).count();
    const char* why = wait.scope == LoginBackoff::Scope::User    ? "for this user"
                      : wait.scope == LoginBackoff::Scope::Group ? "from this address"
                                                                 : "for this user from this address";
    slowed.detail = "too many failed logins " + std::string(why) + "; turned away for " +
                    std::to_string(slowed.retryAfterSeconds) + " s";
    return slowed;
}

// The gate answers on the request's own thread: the set's answer is waited for,
// now or later; a completion dropped unanswered is a fault.
zx8::host::UsedMark RecordNow(zx8::host::UsedNonceSet& set, const std::string& key, int64_t expiresAt)
{
    auto answer = std::make_shared<std::promise<zx8::host::UsedMark>>();
    std::future<zx8::host::UsedMark> marked = answer->get_future();
    try {
        set.Record(key, expiresAt,
                   zx8::host::RecordCompletion::Calling(
                       [answer](zx8::host::UsedMark mark, std::string_view) { answer->set_value(mark); }));
    } catch (...) {
        // A set that throws is treated like one that answers Fault: Decide gives a 503 and does
        // not accept an answer whose nonce may not be recorded.
        return zx8::host::UsedMark::Fault;
    }
    return marked.get();
}

// With metrics, the store's lookups are timed and its faults counted.
GateSettings Metered(GateSettings settings)
{
    if (settings.metrics != nullptr)
        settings.store = std::make_shared<MeteredUserStore>(std::move(settings.store), *settings.metrics);
    return settings;
}

std::shared_ptr<zx8::host::UsedNonceSet> UsedNoncesFor(const GateSettings& settings)
{
    if (settings.used) return settings.used;
    if (std::shared_ptr<zx8::host::UsedNonceSet> shared = settings.store->SharedUsedNonces()) return shared;
    return std::make_shared<zx8::host::MemoryUsedNonces>(settings.usedNonceLimit);
}

}  // namespace

int GateDecision::Status() const
{
    switch (kind) {
        case Kind::Accepted:
            return 200;
        case Kind::Challenged:
            return 401;
        case Kind::SlowedDown:
            return 429;
        case Kind::StoreFault:
            return 503;
        case Kind::Broken:
            break;
    }
    return 500;
}

const char* GateDecision::VerdictName() const
{
    switch (kind) {
        case Kind::Accepted:
            return "verified";
        case Kind::Challenged:
            return "refused";
        case Kind::SlowedDown:
            return "slowed_down";
        case Kind::StoreFault:
        case Kind::Broken:
            break;
    }
    return "fault";
}

GateDecision::Header GateDecision::RefusalHeader() const&
{
    if (kind == Kind::Challenged) return {"WWW-Authenticate", challenge};
    if (kind == Kind::SlowedDown || kind == Kind::StoreFault) return {"Retry-After", std::to_string(retryAfterSeconds)};
    return {};
}

// Leaves the decision's challenge moved from, so read that first if it is still needed. The other
// kinds have nothing worth moving and use the const overload.
GateDecision::Header GateDecision::RefusalHeader() &&
{
    if (kind == Kind::Challenged) return {"WWW-Authenticate", std::move(challenge)};
    return static_cast<const GateDecision&>(*this).RefusalHeader();
}

namespace {

// The gate checks freshness itself (its own nonce form, and a used-nonce set that
// a farm shares), so the kit's own check stays off.
zx8::host::ServerOptions ServerOptionsFor(const GateSettings& settings, std::shared_ptr<zx8::host::TimedNonces> nonces)
{
    zx8::host::ServerOptions options;
    options.realm = settings.realm;
    options.store = settings.store;
    options.databaseId = settings.store->Location();
    options.nonces = std::move(nonces);
    options.hostChecksNonces = true;
    return options;
}

}  // namespace

// The members are initialised in the order they are declared: settings must come first, because
// nonces and used are built from it. They read this->settings since the parameter of the same name
// has been moved from by then. Metered is applied at the start, so the facades get the timed store
// when there are metrics.
ServerGate::ServerGate(const zx8::host::Module& module, GateSettings settings)
    : settings(Metered(std::move(settings))),
      nonces(std::make_shared<zx8::host::TimedNonces>(std::chrono::seconds(this->settings.nonceLifetimeSeconds))),
      used(UsedNoncesFor(this->settings)),
      moduleTellsNonce(module.TellsVerifiedNonce())
{
    const zx8::host::ServerOptions options = ServerOptionsFor(this->settings, nonces);
    // The same nonces object goes to every facade and to Decide, so a challenge made through one
    // facade can be answered through another. A setting of 0 still makes one facade, which the
    // modulo in Facade needs.
    for (unsigned i = 0; i < std::max(1u, this->settings.facades); ++i)
        servers.push_back(std::make_unique<zx8::host::Server>(module, options));
}

const zx8::host::Server& ServerGate::Facade() const
{
    // A thread draws its number at its first call and keeps it; the counter is shared by all gates
    // in the process. With 4 facades, threads 0 to 5 use facades 0, 1, 2, 3, 0, 1. Relaxed order
    // is enough, as the numbers need only be distinct.
    static std::atomic<size_t> threads{0};
    thread_local const size_t thread = threads.fetch_add(1, std::memory_order_relaxed);
    return *servers[thread % servers.size()];
}

GateDecision ServerGate::Challenge() const
{
    GateDecision decision = MakeChallenge();
    Count(decision, false);
    return decision;
}

void ServerGate::Count(const GateDecision& decision, bool answered) const
{
    Metrics* metrics = settings.metrics;
    if (metrics == nullptr) return;
    // A refused answer counts twice, as a challenge and as a refused request. The challenge that
    // goes with an accepted answer is counted in Check, since the kind is Accepted here.
    if (decision.kind == Kind::Challenged && !decision.challenge.empty()) metrics->CountChallenge(settings.protocol);
    if (!answered) return;  // a request without an answer is only challenged
    switch (decision.kind) {
        case Kind::Accepted:
            metrics->CountRequest(settings.protocol, zx8tool::Verdict::Verified);
            break;
        case Kind::Challenged:
            metrics->CountRequest(settings.protocol, zx8tool::Verdict::Refused);
            break;
        case Kind::SlowedDown:
            metrics->CountRequest(settings.protocol, zx8tool::Verdict::SlowedDown);
            break;
        case Kind::StoreFault:
        case Kind::Broken:
            metrics->CountRequest(settings.protocol, zx8tool::Verdict::Fault);
            break;
    }
}

GateDecision ServerGate::MakeChallenge() const
{
    zx8::host::ChallengeResult challenge = Facade().Challenge();
    if (!challenge.status.Ok()) return Decided(Kind::Broken, "no challenge: " + challenge.status.Text());
    GateDecision decision = Decided(Kind::Challenged, {});
    decision.challenge = std::move(challenge.value);
    return decision;
}

GateDecision ServerGate::Check(const std::vector<std::string_view>& answers, std::string_view client, Next next) const
{
    GateDecision decision;
    try {
        std::string claimed;
        decision = Decide(answers, client, claimed);
        decision.claimedUser = std::move(claimed);
        // The next request may answer this one at once instead of asking for a 401 first.
        if (decision.kind == Kind::Accepted && next == Next::Challenge) {
            GateDecision made = MakeChallenge();
            // When MakeChallenge returns Broken the acceptance still stands, and nextChallenge
            // stays empty.
            if (made.kind == Kind::Challenged) {
                decision.nextChallenge = std::move(made.challenge);
                if (settings.metrics != nullptr) settings.metrics->CountChallenge(settings.protocol);
            }
        }
        // A refusal by the plug-in may bring its own challenge; the refusals Decide words itself
        // come without one. The reason and the claimed name are carried over, or the log would
        // lose them with the replaced decision.
        if (decision.kind == Kind::Challenged && decision.challenge.empty()) {
            GateDecision fresh = MakeChallenge();
            fresh.detail = std::move(decision.detail);
            fresh.claimedUser = std::move(decision.claimedUser);
            decision = std::move(fresh);
        }
    } catch (const std::exception& e) {
        decision = Decided(Kind::Broken, e.what());
    }
    Count(decision, !answers.empty());
    return decision;
}

GateDecision ServerGate::Decide(const std::vector<std::string_view>& answers, std::string_view client,
                                std::string& claimed) const
{
    if (answers.empty()) return Challenged({});
    if (answers.size() > 1) return Challenged("more than one Authorization header");
    const std::string_view answer = answers.front();
    if (!IsZx8(answer)) return Challenged("the Authorization header is not a ZX8 answer");
    if (answer.find('\0') != std::string_view::npos) return Challenged("a NUL in the Authorization header");

    // Read here for the log, and for the nonce when the plug-in does not tell it;
    // an answer that could be read two ways never reaches the plug-in then.
    const std::optional<SchemeParameters> parameters = ParseSchemeParameters(answer);
    // The user the back-off counts: the plug-in reads the same last value, and a
    // name too long for it to read whole never reaches it (the back-off would count
    // names that differ only past what the plug-in reads).
    if (parameters) claimed = parameters->Find("username").value_or("");
    if (claimed.size() > kLongestValue) return Challenged("malformed ZX8 answer (the user name is too long)");
    std::optional<std::string> presumedNonce;
    if (!moduleTellsNonce) {
        if (!parameters || parameters->oversized) return Challenged("malformed ZX8 answer (a parameter is too long)");
        // With two nonces the plug-in might verify one while the gate checks the other, so an
        // unused nonce could cover for a used one.
        if (parameters->Count("nonce") != 1) return Challenged("malformed ZX8 answer (it must name exactly one nonce)");
        presumedNonce = parameters->Find("nonce");
    }
    // Asked before Verify, so that an answer that comes too early costs no lookup in the store. It
    // does not reach Failed either, so retrying early does not lengthen the wait.
    const LoginBackoff::Wait wait = backoff.WaitFor(client, claimed);
    if (wait.time > LoginBackoff::Clock::duration::zero()) return SlowedDown(wait);

    Verification verification = Facade().Verify(answer);
    // Returns before Failed can be called: an outage of the store does not count against the user.
    if (verification.verdict == HostVerdict::Fault) return StoreFault(verification.detail, settings.retryAfterSeconds);
    if (verification.verdict == HostVerdict::Refused) {
        // A guess names a user and a response; an answer without them is malformed, not a guess.
        const bool guess = parameters && parameters->Find("username") && parameters->Find("response");
        if (guess) backoff.Failed(client, claimed);
        GateDecision refused = Challenged((guess ? "failed login: " : "malformed answer: ") + verification.detail);
        refused.challenge = std::move(verification.challenge);
        return refused;
    }
    // The nonce the plug-in tells takes precedence; the one read above only fills in when it tells
    // none. With neither, the use cannot be checked, so the answer is not accepted.
    if (!verification.nonce) verification.nonce = presumedNonce;
    if (!verification.nonce) return Decided(Kind::Broken, "the plug-in did not tell which nonce it verified");
    // The age is looked at after verification, so a right response to an expired nonce gets a new
    // challenge and is not counted as a failed login.
    const zx8::host::NonceCheck checked = nonces->Examine(*verification.nonce);
    switch (checked.age) {
        case zx8::host::NonceAge::Fresh:
            break;
        case zx8::host::NonceAge::NotOurs:
            return Challenged("the answer's nonce was not issued here");
        case zx8::host::NonceAge::Expired:
            return Challenged("the answer's nonce has expired");
        case zx8::host::NonceAge::Future:
            return Challenged("the answer's nonce is dated in the future");
        case zx8::host::NonceAge::Unknown:
            return Decided(Kind::Broken, "the clock cannot tell the nonce's age");
    }
    // Remembered with its user: two users whose challenges drew the same nonce (two
    // in the same second with the same random number) are not taken for a replay.
    const std::string key = std::to_string(verification.user.size()) + ":" + verification.user + *verification.nonce;
    const auto recording = std::chrono::steady_clock::now();
    // Recorded after the other checks, so answers that are refused, expired or not issued here
    // take no room in the set. Testing and marking are one call; a separate test first would leave
    // a gap for a second copy of the answer.
    const zx8::host::UsedMark mark = RecordNow(*used, key, checked.expiresAt);
    if (settings.metrics != nullptr)
        settings.metrics->ObserveUsedNonceRecord(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - recording).count());
    switch (mark) {
        case zx8::host::UsedMark::Fresh:
            break;
        case zx8::host::UsedMark::AlreadyUsed:
            return Challenged("the answer's nonce was used already (a replay)");
        case zx8::host::UsedMark::Fault:
            return StoreFault("the used-nonce set cannot answer", settings.retryAfterSeconds);
    }
    // Reached by accepted answers alone: a replay or an expired nonce neither clears the user's
    // count nor adds to it. The client and name must be those given to WaitFor and Failed, or
    // another count would be cleared.
    backoff.Succeeded(client, claimed);
    GateDecision accepted = Decided(Kind::Accepted, {});
    accepted.user = std::move(verification.user);
    return accepted;
}

}  // namespace zx8tool
