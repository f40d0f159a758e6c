/*
 * Turns the Authorization values of one request into a decision, going from cheap checks on the
 * text to the ones that need the store. The form of the header comes first, then the client's
 * back-off, then the plug-in's verification, and last the nonce's age and its first use. Each
 * stage returns at once when it fails, so later ones may rely on what earlier ones proved. The
 * nonce is recorded and the back-off told of success only at the end, so an answer that fails
 * halfway does neither.
 */
#include "tools/auth/answer_check.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "tools/auth/scheme_parameters.h"

namespace zx8tool {

namespace {

using zx8::host::Verdict;
using zx8::host::Verification;

// Leaves user, challenge and retryAfterSeconds at their defaults; the caller fills in those its
// kind needs.
AnswerDecision Decide(AnswerDecision::Kind kind, std::string detail)
{
    AnswerDecision decision;
    decision.kind = kind;
    decision.detail = std::move(detail);
    return decision;
}

// The challenge stays empty here, which asks the caller for a fresh one; only a refusal by the
// plug-in brings its own.
AnswerDecision Challenge(std::string why) { return Decide(AnswerDecision::Kind::Challenge, std::move(why)); }

}  // namespace

std::string LogSafe(std::string_view text, size_t limit)
{
    std::string safe;
    // Unsigned, so a byte such as 0xE9 compares above 0x7F and prints as two hex digits instead of
    // a sign-extended number.
    for (unsigned char c : text) {
        // Tested before each further character, so a text of exactly limit plain characters ends
        // without the dots.
        if (safe.size() >= limit) {
            safe += "...";
            break;
        }
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            safe += static_cast<char>(c);
        } else {
            // Four characters and the closing NUL: a quote becomes \x22.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            safe += escaped;
        }
    }
    return safe;
}

AnswerCheck::AnswerCheck(const zx8::host::Server& server, const TimedNonces& nonces, UsedNonceSet& used,
                         LoginBackoff* backoff, bool moduleTellsNonce)
    : server(server), nonces(nonces), used(used), backoff(backoff), moduleTellsNonce(moduleTellsNonce)
{
}

AnswerDecision AnswerCheck::operator()(const std::vector<std::string_view>& answers, std::string_view client) const
{
    if (answers.empty()) return Challenge({});
    if (answers.size() > 1) return Challenge("more than one Authorization header");
    const std::string_view answer = answers.front();
    if (!IsZx8(answer)) return Challenge("the Authorization header is not a ZX8 answer");
    // The view carries its length, but a reader of C strings would stop at the NUL and see a
    // shorter answer than the parser below.
    if (answer.find('\0') != std::string_view::npos) return Challenge("a NUL in the Authorization header");

    // Read here for the log, and for the nonce when the plug-in does not tell it;
    // an answer that could be read two ways never reaches the plug-in then.
    const std::optional<SchemeParameters> parameters = ParseSchemeParameters(answer);
    // For the log only: this name is unproven, and the accepted user comes from the verification
    // instead. A missing name shows as an empty one.
    const std::string who = "user \"" + LogSafe(parameters ? parameters->Find("username").value_or("") : "") + "\"";
    std::optional<std::string> presumedNonce;
    if (!moduleTellsNonce) {
        if (!parameters || parameters->oversized) return Challenge("malformed ZX8 answer (a parameter is too long)");
        if (parameters->Count("nonce") != 1) return Challenge("malformed ZX8 answer (it must name exactly one nonce)");
        presumedNonce = parameters->Find("nonce");
    }
    // Asked before the verification, so a waiting client costs no store lookup, and even a right
    // password is turned away until the wait is over.
    if (backoff != nullptr) {
        const LoginBackoff::Clock::duration wait = backoff->WaitFor(client);
        if (wait > LoginBackoff::Clock::duration::zero()) {
            AnswerDecision slowed = Decide(AnswerDecision::Kind::SlowedDown, {});
            // Rounded up: 1.2 s is told as 2, so a positive wait never becomes 0 and a client that
            // obeys does not come back too early.
            slowed.retryAfterSeconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
            slowed.detail = who + ": too many failed logins from this address; turned away for " +
                            std::to_string(slowed.retryAfterSeconds) + " s";
            return slowed;
        }
    }

    Verification verification = server.Verify(answer);
    // A fault says nothing about the password, so it returns before any failure is counted.
    if (verification.verdict == Verdict::Fault)
        return Decide(AnswerDecision::Kind::StoreFault, std::move(verification.detail));
    if (verification.verdict == Verdict::Refused) {
        // A guess names a user and a response; an answer without them is malformed, not a guess.
        const bool guess = parameters && parameters->Find("username") && parameters->Find("response");
        if (guess && backoff != nullptr) backoff->Failed(client);
        AnswerDecision refused =
            Challenge((guess ? "failed login, " : "malformed answer, ") + who + ": " + verification.detail);
        // The plug-in's own challenge goes back to the client in place of the empty one.
        refused.challenge = std::move(verification.challenge);
        return refused;
    }
    // What the plug-in verified takes precedence; the nonce read from the header only fills the
    // gap. With moduleTellsNonce there is none to fill it, and the decision is Broken.
    if (!verification.nonce) verification.nonce = presumedNonce;
    if (!verification.nonce)
        return Decide(AnswerDecision::Kind::Broken, "the plug-in did not tell which nonce it verified");
    // An answer turned away here had passed the plug-in, so a stale nonce is not counted as a
    // failed login.
    const TimedNonces::Checked checked = nonces.Check(*verification.nonce);
    switch (checked.age) {
        case TimedNonces::Age::Fresh:
            break;
        case TimedNonces::Age::NotOurs:
            return Challenge(who + ": the answer's nonce was not issued here");
        case TimedNonces::Age::Expired:
            return Challenge(who + ": the answer's nonce has expired");
        case TimedNonces::Age::Future:
            return Challenge(who + ": the answer's nonce is dated in the future");
    }
    // Remembered with its user: two users whose challenges drew the same nonce (two
    // in the same second with the same random number) are not taken for a replay.
    const std::string key = std::to_string(verification.user.size()) + ":" + verification.user + *verification.nonce;
    // Comes after verification and age, so a wrong answer cannot use up someone else's nonce. The
    // key puts the user's length first: user bob with nonce N gives 3:bobN, which no other split
    // of user and nonce can spell.
    switch (used.Record(key, checked.expiresAt)) {
        case UsedNonceSet::Mark::Fresh:
            break;
        case UsedNonceSet::Mark::AlreadyUsed:
            return Challenge(who + ": the answer's nonce was used already (a replay)");
        case UsedNonceSet::Mark::Fault:
            return Decide(AnswerDecision::Kind::StoreFault, "the used-nonce set cannot answer");
    }
    // Only here, past the replay check: a captured answer sent again must not clear the client's
    // failures.
    if (backoff != nullptr) backoff->Succeeded(client);
    AnswerDecision accepted = Decide(AnswerDecision::Kind::Accepted, {});
    accepted.user = std::move(verification.user);
    return accepted;
}

}  // namespace zx8tool
