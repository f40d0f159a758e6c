#pragma once
// The player's answer to ZX8 challenges and its report, shared by `play`, the demo and the benchmark.

#include <memory>
#include <optional>
#include <string>

#include "tools/rtsp/rtsp_player.h"
#include "tools/rtsp/rtsp_zx8_adapter.h"

namespace zx8tool::rtsp {

// Answers the first ZX8 challenge of a 401 through the answerer; another scheme
// is NotOffered, another realm than expectedRealm (when given) a RealmMismatch.
ChallengeAnswer Zx8ChallengeAnswer(std::shared_ptr<const Zx8Answerer> answerer,
                                   std::optional<std::string> expectedRealm);

// The report line of a played stream: frames, size, rate, time to the first frame.
std::string Report(const PlayResult& result);

}  // namespace zx8tool::rtsp
