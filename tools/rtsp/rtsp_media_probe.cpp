/*
 * Finds out whether a file holds video and words what it holds for a message. GStreamer's
 * discoverer examines the file, blocking the caller up to the timeout; a failed result becomes a
 * fixed phrase, and a good one is described by its stream types, joined by TypesOf.
 */
#include "tools/rtsp/rtsp_media_probe.h"

#include <gst/pbutils/pbutils.h>

#include <set>

#include "tools/rtsp/rtsp_gst.h"

namespace zx8tool::rtsp {

namespace {

// Needs no null test, since unique_ptr does not call its deleter on null.
struct InfoUnref {
    void operator()(GstDiscovererInfo* info) const { g_object_unref(info); }
};

// The distinct media types of a list of streams, e.g. "audio/mpeg, audio/x-vorbis".
std::string TypesOf(GList* streams)
{
    // A set sorts the names and drops repeats: two MP3 tracks give "audio/mpeg" once.
    std::set<std::string> types;
    for (GList* s = streams; s != nullptr; s = s->next) {
        GstCaps* caps = gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(s->data));
        // Empty caps and ANY caps have size 0 and no structure to take a name from.
        if (caps != nullptr && gst_caps_get_size(caps) > 0)
            types.insert(gst_structure_get_name(gst_caps_get_structure(caps, 0)));
        if (caps != nullptr) gst_caps_unref(caps);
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
    // GLib wants the error pointer null before each call that may set it.
    raw = nullptr;
    std::unique_ptr<GstDiscovererInfo, InfoUnref> info(
        uri ? gst_discoverer_discover_uri(discoverer.get(), uri.get(), &raw) : nullptr);
    error.reset(raw);
    // A path that gives no URI leaves info null and ends in the default case, like an unreadable
    // file.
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
    GList* video = gst_discoverer_info_get_video_streams(info.get());
    GList* audio = gst_discoverer_info_get_audio_streams(info.get());
    GList* subtitles = gst_discoverer_info_get_subtitle_streams(info.get());
    probe.hasVideo = video != nullptr;
    // The first kind found names the file, so one with video and audio is described by its video
    // types alone.
    if (video != nullptr) {
        probe.holds = "video (" + TypesOf(video) + ")";
    } else if (audio != nullptr) {
        probe.holds = "audio only (" + TypesOf(audio) + ")";
    } else if (subtitles != nullptr) {
        probe.holds = "subtitles only (" + TypesOf(subtitles) + ")";
    } else {
        probe.holds = "no stream at all";
    }
    // The getters hand over the lists with their references; TypesOf only reads them, so they are
    // freed here.
    gst_discoverer_stream_info_list_free(video);
    gst_discoverer_stream_info_list_free(audio);
    gst_discoverer_stream_info_list_free(subtitles);
    return probe;
}

}  // namespace zx8tool::rtsp
