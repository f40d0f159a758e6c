/*
 * Wraps a responder in a callback that turns a list of challenges into the authorization and end
 * of a reply, and formats the figures of a played stream as one line of text.
 */
#include "tools/rtsp/rtsp_answer.h"

#include <cstdio>

namespace zx8tool::rtsp {

ChallengeAnswer Zx8ChallengeAnswer(std::shared_ptr<const Zx8Responder> responder)
{
    // The lambda holds its own shared_ptr copy, so the responder lives as long as the callback
    // does, even after the caller drops its own.
    return [responder](const std::vector<std::string>& challenges) {
        Response response = responder->Answer(challenges);
        ChallengeReply reply;
        reply.authorization = std::move(response.authorization);
        reply.end = std::move(response.end);
        return reply;
    };
}

std::string Report(const PlayResult& result)
{
    char line[200];
    const char* frames = result.frames == 1 ? "frame" : "frames";
    // A rate needs two frames at least.
    if (result.frames > 1 && result.framesPerSecond > 0) {
        std::snprintf(line, sizeof line, "%d %s of %dx%d at %.1f frames/s, the first %.0f ms after the first request",
                      result.frames, frames, result.width, result.height, result.framesPerSecond, result.firstFrameMs);
    } else {
        std::snprintf(line, sizeof line, "%d %s of %dx%d, the first %.0f ms after the first request", result.frames,
                      frames, result.width, result.height, result.firstFrameMs);
    }
    return line;
}

}  // namespace zx8tool::rtsp
