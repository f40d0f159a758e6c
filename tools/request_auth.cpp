/*
 * Turns a request's headers into a verdict: authorized with a user, refused with a challenge, or
 * broken. Authorization headers are counted first, and a missing, repeated or foreign one is
 * refused without asking the plug-in to verify it. If the server has no nonceFresh callback,
 * CheckAnswer also reads the nonce and spends it in the ledger before Verify runs; otherwise the
 * answer goes straight to Verify.
 */
#include "tools/request_auth.h"

#include "interfaces/names.h"
#include "tools/scheme_parameters.h"

namespace zx8tool {

namespace {

bool SameHeaderName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Adding 32 turns A (65) into a (97); bytes outside A to Z are compared unchanged,
        // whatever the locale.
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

// For a module that does not tell its verified nonce: whether the answer names a
// nonce this server issued and nobody has used. An answer that could be read two
// ways never reaches the plug-in.
std::string CheckAnswer(const std::string& answer, NonceLedger* ledger)
{
    if (answer.find('\0') != std::string::npos) return "malformed ZX8 answer (a NUL in the header)";
    const std::optional<SchemeParameters> parameters = ParseSchemeParameters(answer);
    if (!parameters || parameters->oversized) return "malformed ZX8 answer (a parameter is too long)";
    if (parameters->Count("nonce") != 1) return "malformed ZX8 answer (it must name exactly one nonce)";
    // Comes last because Consume spends the nonce: an answer rejected by the checks above leaves
    // it usable. Count has made sure that Find has a value, and a null ledger skips the test.
    if (ledger != nullptr && !ledger->Consume(*parameters->Find("nonce")))
        return "the answer's nonce was not issued here, was used already or has expired";
    return {};
}

}  // namespace

std::optional<std::string> FindHeader(const HeaderList& headers, std::string_view name)
{
    for (const auto& [key, value] : headers) {
        if (SameHeaderName(key, name)) return value;
    }
    return std::nullopt;
}

ServerVerdict AuthenticateRequest(const zx8::host::Server& server, NonceLedger* ledger,
                                  const HeaderList& requestHeaders)
{
    ServerVerdict verdict;
    int answers = 0;
    for (const auto& header : requestHeaders) {
        if (SameHeaderName(header.first, zx8::names::kAnswerHeader)) ++answers;
    }
    // FindHeader gives the first match only, which is why the headers are counted separately; the
    // value is dereferenced below only when the count is 1.
    const std::optional<std::string> answer = FindHeader(requestHeaders, zx8::names::kAnswerHeader);
    std::string refusal;
    if (answers == 0) {
        refusal = "no Authorization header";
    } else if (answers > 1) {
        refusal = "more than one Authorization header";
    } else if (!IsZx8(*answer)) {
        refusal = "the Authorization header is not a ZX8 answer";
    } else if (!server.Options().nonceFresh) {
        refusal = CheckAnswer(*answer, ledger);
    }

    if (!refusal.empty()) {
        const zx8::host::ChallengeResult challenge = server.Challenge();
        if (!challenge.status) {
            verdict.broken = true;
            verdict.note = "the plug-in made no challenge (" + challenge.status.Text() + ")";
            return verdict;
        }
        verdict.challenge = challenge.value;
        verdict.note = refusal;
        return verdict;
    }

    const zx8::host::Verification verification = server.Verify(*answer);
    switch (verification.verdict) {
        case zx8::host::Verdict::Verified:
            verdict.authorized = true;
            verdict.user = verification.user;
            break;
        case zx8::host::Verdict::Refused:
            verdict.challenge = verification.challenge;
            verdict.note = verification.detail;
            break;
        case zx8::host::Verdict::Fault:
            // No challenge is set on a fault, so callers must test broken before reading it.
            verdict.broken = true;
            verdict.note = verification.detail + " (" + verification.status.Text() + ")";
            break;
    }
    return verdict;
}

}  // namespace zx8tool
