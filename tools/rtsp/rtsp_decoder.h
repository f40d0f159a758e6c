#pragma once
// The player's media end: RTP packets in, decoded frames counted. An appsrc
// with the stream's RTP caps feeds decodebin, which picks the depayloader and
// the decoder; an appsink counts the frames and keeps the latest for a snapshot.

#include <gst/gst.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "tools/rtsp/rtsp_gst.h"

namespace zx8tool::rtsp {

class FrameDecoder {
public:
    using Clock = std::chrono::steady_clock;
    struct Stats {
        int frames = 0;
        int width = 0;
        int height = 0;
        std::optional<Clock::time_point> first;
        Clock::time_point last;
    };

    // Takes a reference to the caps. Throws std::runtime_error when the pipeline cannot be made.
    explicit FrameDecoder(GstCaps* rtpCaps);
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    void Push(const uint8_t* packet, size_t size);
    Stats Current();
    // The first error the pipeline reported, if any (no depayloader, undecodable data).
    std::optional<std::string> Failure();
    // Writes the latest frame as PNG; false with the reason when there is none or it cannot be written.
    bool WriteSnapshot(const std::filesystem::path& file, std::string& why);

private:
    static GstFlowReturn OnSample(GstElement* sink, gpointer self);

    GstObjectPtr<GstElement> pipeline;
    GstObjectPtr<GstElement> source;
    std::mutex mutex;
    Stats stats;
    GstMiniPtr<GstSample> latest;
};

}  // namespace zx8tool::rtsp
