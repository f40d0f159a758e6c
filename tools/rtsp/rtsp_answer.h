#pragma once
// The player's side of the scheme, shared by `play`, the demo and the benchmark:
// every 401 answered through the client side (Zx8Responder), and the report of a
// played stream.

#include <memory>
#include <string>

#include "tools/client/zx8_responder.h"
#include "tools/rtsp/rtsp_player.h"

namespace zx8tool::rtsp {

// Answers a 401's challenges through the responder; each answer goes with one request only.
ChallengeAnswer Zx8ChallengeAnswer(std::shared_ptr<const Zx8Responder> responder);

// The report line of a played stream: frames, size, rate, time to the first frame.
std::string Report(const PlayResult& result);

}  // namespace zx8tool::rtsp
