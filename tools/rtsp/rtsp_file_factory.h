#pragma once
// Media factories of the RTSP server: the built-in test pattern, and a media
// file decoded and sent as JPEG over RTP. The file's path is handed to the
// source element as a property, never written into a pipeline description.

#include <gst/rtsp-server/rtsp-server.h>

#include <filesystem>

namespace zx8tool::rtsp {

// The shared live test pattern (transfer full): 320x240 at 30 frames a second.
GstRTSPMediaFactory* NewTestPatternFactory();

// One file's media, made afresh for each player (transfer full).
GstRTSPMediaFactory* NewFileFactory(const std::filesystem::path& file);

}  // namespace zx8tool::rtsp
