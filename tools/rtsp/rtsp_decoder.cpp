/*
 * Runs an RTP stream through a GStreamer pipeline: Push feeds packets in from the caller's thread,
 * and OnSample receives decoded frames on a streaming thread of the pipeline. OnSample writes
 * stats and latest, which Current and WriteSnapshot read, so all three take the mutex. Errors
 * travel separately, over the pipeline's bus, until Failure collects them.
 */
#include "tools/rtsp/rtsp_decoder.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <fstream>
#include <stdexcept>

#include "tools/rtsp/rtsp_gst.h"

namespace zx8tool::rtsp {

FrameDecoder::FrameDecoder(GstCaps* rtpCaps)
{
    GError* raw = nullptr;
    pipeline.reset(
        gst_parse_launch("appsrc name=src is-live=true format=time do-timestamp=true ! decodebin ! videoconvert "
                         "! appsink name=sink sync=false max-buffers=4 drop=true emit-signals=true",
                         &raw));
    GErrorPtr error(raw);
    // gst_parse_launch can return a pipeline and still set an error, so either sign counts as
    // failure.
    if (!pipeline || error) {
        throw std::runtime_error(std::string("cannot make the decoding pipeline: ") +
                                 (error ? error->message : "unknown reason"));
    }
    source.reset(gst_bin_get_by_name(GST_BIN(pipeline.get()), "src"));
    const GstObjectPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    gst_app_src_set_caps(GST_APP_SRC(source.get()), rtpCaps);
    // Connected before the pipeline starts, so that no frame arrives without a handler; the signal
    // fires only because the sink has emit-signals=true.
    g_signal_connect(sink.get(), "new-sample", G_CALLBACK(OnSample), this);
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
}

// Going to NULL stops the streaming threads while the members still exist; otherwise OnSample
// could run on a destroyed mutex.
FrameDecoder::~FrameDecoder() { gst_element_set_state(pipeline.get(), GST_STATE_NULL); }

void FrameDecoder::Push(const uint8_t* packet, size_t size)
{
    GstBuffer* buffer = gst_buffer_new_memdup(packet, size);
    gst_app_src_push_buffer(GST_APP_SRC(source.get()), buffer);  // takes the buffer
}

GstFlowReturn FrameDecoder::OnSample(GstElement* sink, gpointer data)
{
    auto* self = static_cast<FrameDecoder*>(data);
    GstMiniPtr<GstSample> sample(gst_app_sink_pull_sample(GST_APP_SINK(sink)));
    if (!sample) return GST_FLOW_OK;
    GstVideoInfo info;
    const bool known = gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get()));
    std::lock_guard lock(self->mutex);
    const Clock::time_point now = Clock::now();
    if (!self->stats.first) self->stats.first = now;
    self->stats.last = now;
    ++self->stats.frames;
    // Caps that can't be read leave the last known size in place, but the frame still counts.
    if (known) {
        self->stats.width = GST_VIDEO_INFO_WIDTH(&info);
        self->stats.height = GST_VIDEO_INFO_HEIGHT(&info);
    }
    self->latest = std::move(sample);
    return GST_FLOW_OK;
}

FrameDecoder::Stats FrameDecoder::Current()
{
    std::lock_guard lock(mutex);
    return stats;
}

std::optional<std::string> FrameDecoder::Failure()
{
    const GstObjectPtr<GstBus> bus(gst_element_get_bus(pipeline.get()));
    std::optional<std::string> failure;
    // The filter discards other messages and the loop empties the bus: with two errors waiting,
    // the first is returned, the second dropped, and the next call finds only newer ones.
    while (GstMiniPtr<GstMessage> message{gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR)}) {
        GError* raw = nullptr;
        gst_message_parse_error(message.get(), &raw, nullptr);
        GErrorPtr error(raw);
        if (!failure) failure = error ? error->message : "the decoding pipeline failed";
    }
    return failure;
}

bool FrameDecoder::WriteSnapshot(const std::filesystem::path& file, std::string& why)
{
    GstMiniPtr<GstSample> frame;
    {
        std::lock_guard lock(mutex);
        // Only the reference is taken under the lock; the conversion, which may last 5 seconds,
        // would otherwise hold up OnSample and the decoding.
        if (latest) frame.reset(gst_sample_ref(latest.get()));
    }
    if (!frame) {
        why = "no frame was decoded";
        return false;
    }
    const GstMiniPtr<GstCaps> png(gst_caps_new_empty_simple("image/png"));
    GError* raw = nullptr;
    const GstMiniPtr<GstSample> converted(gst_video_convert_sample(frame.get(), png.get(), 5 * GST_SECOND, &raw));
    GErrorPtr error(raw);
    if (!converted) {
        why = std::string("cannot encode the frame as PNG: ") + (error ? error->message : "unknown reason");
        return false;
    }
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(converted.get());
    bool written = false;
    if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(map.data), static_cast<std::streamsize>(map.size));
        // Closing first flushes the stream, so a write that fails only then still shows in good().
        out.close();
        written = out.good();
        gst_buffer_unmap(buffer, &map);
    }
    if (!written) why = "cannot write " + file.string();
    return written;
}

}  // namespace zx8tool::rtsp
