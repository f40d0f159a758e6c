#include "tools/rtsp/rtsp_answer.h"

#include <cstdio>

namespace zx8tool {

namespace rtsp {

ChallengeAnswer Zx8ChallengeAnswer(std::shared_ptr<const Zx8Answerer> answerer,
                                   std::optional<std::string> expectedRealm)
{
    return [answerer, expectedRealm](const std::vector<std::string>& challenges) {
        ChallengeReply reply;
        std::string offered;
        const std::string* challenge = nullptr;
        for (const std::string& value : challenges) {
            if (IsZx8Value(value) && challenge == nullptr) challenge = &value;
            offered += (offered.empty() ? "" : ", ") + value.substr(0, value.find(' '));
        }
        if (challenge == nullptr) {
            reply.message = offered.empty() ? "the server refused the request without a challenge"
                                            : "the server asks for " + offered + ", not ZX8";
            return reply;
        }
        const std::string realm = RealmOf(*challenge);
        if (expectedRealm && *expectedRealm != realm) {
            reply.kind = ChallengeReply::Kind::RealmMismatch;
            reply.message = "the server asks for realm \"" + realm + "\", not \"" + *expectedRealm + "\"";
            return reply;
        }
        const ClientReply answer = answerer->Answer(*challenge);
        if (answer.authorization.empty()) {
            reply.kind = ChallengeReply::Kind::Unanswered;
            reply.message = "no answer to the challenge: " + answer.note;
            return reply;
        }
        reply.kind = ChallengeReply::Kind::Answered;
        reply.authorization = answer.authorization;
        return reply;
    };
}

std::string Report(const PlayResult& result)
{
    char line[200];
    std::snprintf(line, sizeof line, "%d frames of %dx%d at %.1f frames/s, the first %.0f ms after the first request",
                  result.frames, result.width, result.height, result.framesPerSecond, result.firstFrameMs);
    return line;
}

}  // namespace rtsp

}  // namespace zx8tool
