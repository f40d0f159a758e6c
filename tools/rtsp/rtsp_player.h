#pragma once
// The RTSP player: one connection, OPTIONS, DESCRIBE, SETUP (RTP interleaved
// over the same TCP connection) and PLAY, every 401 answered once through the
// answer callback, then the RTP packets handed to the decoder until enough
// frames, the time limit, the end of the stream or the server closing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/client/client_outcome.h"

namespace zx8tool::rtsp {

struct ChallengeReply {
    std::string authorization;  // empty: no answer, end says why
    bool repeat = false;        // send the same value with every later request (Basic), or never again (ZX8)
    ClientEnd end;
};
// Gets every WWW-Authenticate value of a 401.
using ChallengeAnswer = std::function<ChallengeReply(const std::vector<std::string>& challenges)>;

struct PlayRequest {
    std::string url;     // rtsp://HOST[:PORT]/PATH, or rtsps://
    std::string caFile;  // rtsps: the authorities to trust instead of the system's
    int frames = 60;     // stop after so many decoded frames
    std::chrono::milliseconds limit{15000};
    std::optional<std::filesystem::path> snapshot;
    ChallengeAnswer answer;                   // none: a 401 is a refusal
    const std::atomic<bool>* stop = nullptr;  // when set and true, the player tears down and ends
    std::function<void(const std::string&)> trace;
};

struct PlayResult {
    // The client commands' one outcome type; Done: played.
    using Outcome = zx8tool::Outcome;
    Outcome outcome = Outcome::Unexpected;
    std::string message;
    int frames = 0;
    int width = 0;
    int height = 0;
    double framesPerSecond = 0;
    double firstFrameMs = 0;  // from the first request to the first decoded frame
    uint64_t packets = 0;     // media packets received
    bool snapshotWritten = false;
};

PlayResult Play(const PlayRequest& request);

// Throws std::invalid_argument unless the text is an rtsp:// or rtsps:// URL with a host.
void CheckRtspUrl(const std::string& url);
// The path of an rtsp:// or rtsps:// URL ("/" when it has none).
std::string PathOf(const std::string& url);

}  // namespace zx8tool::rtsp
