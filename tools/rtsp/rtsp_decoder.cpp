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
    pipeline = gst_parse_launch(
        "appsrc name=src is-live=true format=time do-timestamp=true ! decodebin ! videoconvert "
        "! appsink name=sink sync=false max-buffers=4 drop=true emit-signals=true",
        &raw);
    GErrorPtr error(raw);
    if (pipeline == nullptr || error) {
        if (pipeline != nullptr) gst_object_unref(pipeline);
        throw std::runtime_error(std::string("cannot make the decoding pipeline: ") +
                                 (error ? error->message : "unknown reason"));
    }
    source = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_app_src_set_caps(GST_APP_SRC(source), rtpCaps);
    g_signal_connect(sink, "new-sample", G_CALLBACK(OnSample), this);
    gst_object_unref(sink);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
}

FrameDecoder::~FrameDecoder()
{
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(source);
    gst_object_unref(pipeline);
    if (latest != nullptr) gst_sample_unref(latest);
}

void FrameDecoder::Push(const uint8_t* packet, size_t size)
{
    GstBuffer* buffer = gst_buffer_new_memdup(packet, size);
    gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
}

GstFlowReturn FrameDecoder::OnSample(GstElement* sink, gpointer data)
{
    auto* self = static_cast<FrameDecoder*>(data);
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (sample == nullptr) return GST_FLOW_OK;
    GstVideoInfo info;
    const bool known = gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
    std::lock_guard lock(self->mutex);
    const Clock::time_point now = Clock::now();
    if (!self->stats.first) self->stats.first = now;
    self->stats.last = now;
    ++self->stats.frames;
    if (known) {
        self->stats.width = GST_VIDEO_INFO_WIDTH(&info);
        self->stats.height = GST_VIDEO_INFO_HEIGHT(&info);
    }
    if (self->latest != nullptr) gst_sample_unref(self->latest);
    self->latest = sample;
    return GST_FLOW_OK;
}

FrameDecoder::Stats FrameDecoder::Current()
{
    std::lock_guard lock(mutex);
    return stats;
}

std::optional<std::string> FrameDecoder::Failure()
{
    GstBus* bus = gst_element_get_bus(pipeline);
    std::optional<std::string> failure;
    while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        GError* raw = nullptr;
        gst_message_parse_error(message, &raw, nullptr);
        GErrorPtr error(raw);
        if (!failure) failure = error ? error->message : "the decoding pipeline failed";
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    return failure;
}

bool FrameDecoder::WriteSnapshot(const std::filesystem::path& file, std::string& why)
{
    GstSample* frame = nullptr;
    {
        std::lock_guard lock(mutex);
        if (latest != nullptr) frame = gst_sample_ref(latest);
    }
    if (frame == nullptr) {
        why = "no frame was decoded";
        return false;
    }
    GstCaps* png = gst_caps_new_empty_simple("image/png");
    GError* raw = nullptr;
    GstSample* converted = gst_video_convert_sample(frame, png, 5 * GST_SECOND, &raw);
    GErrorPtr error(raw);
    gst_caps_unref(png);
    gst_sample_unref(frame);
    if (converted == nullptr) {
        why = std::string("cannot encode the frame as PNG: ") + (error ? error->message : "unknown reason");
        return false;
    }
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(converted);
    bool written = false;
    if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(map.data), static_cast<std::streamsize>(map.size));
        out.close();
        written = out.good();
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(converted);
    if (!written) why = "cannot write " + file.string();
    return written;
}

}  // namespace zx8tool::rtsp
