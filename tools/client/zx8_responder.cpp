#include "tools/client/zx8_responder.h"

#include <thread>

#include "host/client.h"
#include "host/http_headers.h"
#include "interfaces/names.h"
#include "tools/auth/scheme_parameters.h"

namespace zx8tool {

namespace {

// What the prompt gave, by size only, to say why no answer could be made of it.
struct Given {
    bool prompted = false;
    size_t user = 0;
    size_t password = 0;
};

bool BreaksAnAnswer(const std::string& value) { return value.find_first_of("\"\r\n", 0) != std::string::npos; }

// Why the plug-in made no answer to a challenge it was given: the rules of the
// protocol's header values, checked in the order a reader meets them.
std::string WhyUnanswered(const std::string& challenge, const Given& given, const std::string& guid,
                          const zx8::host::ClientAnswer& answer)
{
    const std::optional<SchemeParameters> parameters = ParseSchemeParameters(challenge);
    if (!parameters || parameters->pairs.empty()) return "the challenge cannot be read";
    if (parameters->oversized) return "a value in the challenge is longer than 255 characters";
    const std::optional<std::string> realm = parameters->Find("realm");
    if (!realm) return "the challenge names no realm";
    if (realm->find('"') != std::string::npos) return "the realm holds a double quote";
    if (BreaksAnAnswer(*realm) || realm->find('\0') != std::string::npos) return "the realm holds a line break";
    const std::string nonce = parameters->Find("nonce").value_or("");
    if (BreaksAnAnswer(nonce) || nonce.find('\0') != std::string::npos)
        return "the nonce holds a double quote or a line break";
    if (given.prompted) {
        if (given.user + realm->size() + given.password + 2 > 1023)
            return "user name, realm and password together are longer than 1021 characters";
        // ZX8 username="", GUID="", realm="", nonce="", response="<32 digits>"
        const size_t whole = 89 + given.user + guid.size() + realm->size() + nonce.size();
        if (whole > 1023) return "the answer would be longer than 1023 characters";
    }
    return answer.detail.empty() ? answer.status.Text() : answer.detail;
}

}  // namespace

Zx8Responder::Zx8Responder(const zx8::host::Module& module, ResponderSettings settings)
    : module(module), settings(std::move(settings))
{
}

Response Zx8Responder::Answer(const std::vector<std::string>& challenges) const
{
    Response response;
    // One value may hold several challenges (`Basic realm="x", ZX8 realm=...`): the
    // kit picks the ZX8 one, so that the plug-in reads that challenge alone.
    const std::vector<std::string_view> values(challenges.begin(), challenges.end());
    std::optional<std::string> picked = zx8::host::PickZx8Challenge(values);
    // A value whose scheme is ZX8 but that reads as no challenge (`ZX8 =====`) still
    // goes to the plug-in, so that the message can say why it cannot be answered.
    for (size_t i = 0; !picked && i < challenges.size(); ++i) {
        const std::string& value = challenges[i];
        if (IsZx8(value) && (value.size() == 3 || value[3] == ' ' || value[3] == '\t')) picked = value;
    }
    if (!picked) {
        std::string offered = zx8::host::OfferedSchemes(values);
        // Values that hold no well-formed scheme are still named by their first word.
        for (size_t i = 0; offered.empty() && i < challenges.size(); ++i) {
            if (!challenges[i].empty()) offered = challenges[i].substr(0, challenges[i].find(' '));
        }
        response.end = {Outcome::NotZx8, offered.empty() ? "the server refused the request without a challenge"
                                                         : "the server asks for " + offered + ", not ZX8"};
        return response;
    }
    const std::string* challenge = &*picked;
    const std::optional<SchemeParameters> parameters = ParseSchemeParameters(*challenge);
    const std::string realm = parameters ? parameters->Find("realm").value_or("") : "";
    if (settings.expectedRealm && *settings.expectedRealm != realm) {
        response.end = {Outcome::RealmMismatch,
                        "the server asks for realm \"" + realm + "\", not \"" + *settings.expectedRealm + "\""};
        return response;
    }
    if (settings.trace) settings.trace("* ZX8 challenge for realm \"" + realm + "\"; answering it through the plug-in");

    Given given;
    const Prompter prompter = [this, &given](const zx8::host::Prompt& prompt) {
        std::optional<zx8::host::Credentials> credentials = settings.prompter(prompt);
        if (credentials) given = {true, credentials->user.size(), credentials->password.size()};
        return credentials;
    };
    // A client object per answer: players may answer on several threads at once.
    const zx8::host::Client client(module, zx8::host::ClientOptions{settings.preferences});
    zx8::host::ClientAnswer answer;
    if (settings.timing == ReplyTiming::Inline) {
        answer = client.Answer(*challenge, zx8::host::CredentialsCallback(prompter));
    } else {
        std::vector<std::thread> prompts;
        answer = client.Answer(*challenge, zx8::host::PromptCallback([&](const zx8::host::Prompt& shown,
                                                                         zx8::host::CredentialsCompletion done) {
            prompts.emplace_back([&prompter, shown, done = std::move(done)]() mutable {
                std::optional<zx8::host::Credentials> credentials = prompter(shown);
                if (credentials)
                    done.Give(std::move(*credentials));
                else
                    done.Cancel();
            });
        }));
        for (std::thread& prompt : prompts) prompt.join();
    }
    if (answer.authorization.empty()) {
        const std::string guid = settings.preferences ? client.Guid() : zx8::names::kGuidlessClient;
        response.end = {Outcome::Unanswered,
                        "no answer to the challenge: " + WhyUnanswered(*challenge, given, guid, answer)};
        return response;
    }
    response.authorization = std::move(answer.authorization);
    return response;
}

}  // namespace zx8tool
