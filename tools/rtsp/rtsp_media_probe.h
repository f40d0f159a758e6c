#pragma once
// What a media file holds, looked at before it is given a mount: the server
// streams a file's first video stream, and tells a player plainly when there is
// none (audio only, not media at all) instead of starting a pipeline that would
// never deliver a frame or fail inside the library.

#include <chrono>
#include <filesystem>
#include <string>

namespace zx8tool::rtsp {

struct MediaProbe {
    bool hasVideo = false;
    std::string holds;  // what the file holds, for the log and the player: "audio only (audio/x-vorbis)"
};

// Never throws; a file that cannot be read within the timeout, or is no media,
// has no video and says why.
MediaProbe ProbeMediaFile(const std::filesystem::path& file, std::chrono::seconds timeout);

}  // namespace zx8tool::rtsp
