#include "tools/rtsp/rtsp_media_probe.h"

#include <gst/pbutils/pbutils.h>

#include <set>

#include "tools/rtsp/rtsp_gst.h"

namespace zx8tool::rtsp {

namespace {

// The distinct media types of a list of streams, e.g. "audio/mpeg, audio/x-vorbis".
std::string TypesOf(GList* streams)
{
    std::set<std::string> types;
    for (GList* s = streams; s != nullptr; s = s->next) {
        const GstMiniPtr<GstCaps> caps(gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(s->data)));
        if (caps && gst_caps_get_size(caps.get()) > 0)
            types.insert(gst_structure_get_name(gst_caps_get_structure(caps.get(), 0)));
    }
    std::string text;
    for (const std::string& type : types) text += (text.empty() ? "" : ", ") + type;
    return text;
}

}  // namespace

MediaProbe ProbeMediaFile(const std::filesystem::path& file, std::chrono::seconds timeout)
{
    MediaProbe probe;
    GError* raw = nullptr;
    GObjectPtr<GstDiscoverer> discoverer(
        gst_discoverer_new(static_cast<GstClockTime>(timeout.count()) * GST_SECOND, &raw));
    GErrorPtr error(raw);
    if (!discoverer) {
        probe.holds = "nothing the server can look into (no discoverer)";
        return probe;
    }
    GString uri(gst_filename_to_uri(file.c_str(), nullptr));
    raw = nullptr;
    GObjectPtr<GstDiscovererInfo> info(uri ? gst_discoverer_discover_uri(discoverer.get(), uri.get(), &raw) : nullptr);
    error.reset(raw);
    const GstDiscovererResult result = info ? gst_discoverer_info_get_result(info.get()) : GST_DISCOVERER_ERROR;
    switch (result) {
        case GST_DISCOVERER_OK:
            break;
        case GST_DISCOVERER_TIMEOUT:
            probe.holds = "nothing readable within " + std::to_string(timeout.count()) + " s";
            return probe;
        case GST_DISCOVERER_MISSING_PLUGINS:
            probe.holds = "no media GStreamer here can decode (a plug-in it needs is not installed)";
            return probe;
        default:
            probe.holds = "no media GStreamer can read";
            return probe;
    }
    const GstRtspPtr<GList> video(gst_discoverer_info_get_video_streams(info.get()));
    const GstRtspPtr<GList> audio(gst_discoverer_info_get_audio_streams(info.get()));
    const GstRtspPtr<GList> subtitles(gst_discoverer_info_get_subtitle_streams(info.get()));
    probe.hasVideo = video != nullptr;
    if (video) {
        probe.holds = "video (" + TypesOf(video.get()) + ")";
    } else if (audio) {
        probe.holds = "audio only (" + TypesOf(audio.get()) + ")";
    } else if (subtitles) {
        probe.holds = "subtitles only (" + TypesOf(subtitles.get()) + ")";
    } else {
        probe.holds = "no stream at all";
    }
    return probe;
}

}  // namespace zx8tool::rtsp
