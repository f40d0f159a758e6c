#include "tools/rtsp/rtsp_media_keeper.h"

#include <chrono>
#include <thread>

namespace zx8tool::rtsp {

namespace {

bool Usable(GstRTSPMedia* media)
{
    const GstRTSPMediaStatus status = gst_rtsp_media_get_status(media);
    return status == GST_RTSP_MEDIA_STATUS_PREPARED || status == GST_RTSP_MEDIA_STATUS_SUSPENDED;
}

struct Search {
    GstRTSPMedia* media;
    bool found = false;
};

GstRTSPFilterResult IsTheMedia(GstRTSPSession*, GstRTSPSessionMedia* watched, gpointer search)
{
    auto* s = static_cast<Search*>(search);
    if (gst_rtsp_session_media_get_media(watched) == s->media) s->found = true;
    return GST_RTSP_FILTER_KEEP;
}

GstRTSPFilterResult WatchesTheMedia(GstRTSPSessionPool*, GstRTSPSession* session, gpointer search)
{
    const GObjectList none(gst_rtsp_session_filter(session, IsTheMedia, search));
    return GST_RTSP_FILTER_KEEP;
}

}  // namespace

MediaKeeper::MediaKeeper(GstRTSPMediaFactory* factory, GstRTSPThreadPool* threads)
    : factory(GST_RTSP_MEDIA_FACTORY(g_object_ref(factory))), threads(GST_RTSP_THREAD_POOL(g_object_ref(threads)))
{
}

MediaKeeper::~MediaKeeper() { Release(); }

void MediaKeeper::Release()
{
    if (held) gst_rtsp_media_unprepare(held.get());
    held.reset();
}

bool MediaKeeper::Hold(const GstRTSPUrl* url)
{
    std::lock_guard lock(mutex);
    used = std::chrono::steady_clock::now();
    if (held && Usable(held.get())) return true;
    // A media that failed (its pipeline reported an error) is let go and made anew.
    Release();
    for (int attempt = 0; attempt < 200; ++attempt) {
        GObjectPtr<GstRTSPMedia> media(gst_rtsp_media_factory_construct(factory.get(), url));
        if (!media) return false;
        GstRTSPThread* thread = gst_rtsp_thread_pool_get_thread(threads.get(), GST_RTSP_THREAD_TYPE_MEDIA, nullptr);
        if (thread == nullptr) return false;
        // The factory hands out the shared media until its release has finished;
        // preparing one that is being released fails, so wait and ask again.
        if (gst_rtsp_media_prepare(media.get(), thread)) {
            held = std::move(media);
            used = std::chrono::steady_clock::now();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool MediaKeeper::ReleaseIfIdle(GstRTSPSessionPool* sessions, std::chrono::steady_clock::duration idle)
{
    GObjectPtr<GstRTSPMedia> media;
    {
        std::unique_lock lock(mutex, std::try_to_lock);  // busy: someone is asking for it
        if (!lock || !held || std::chrono::steady_clock::now() - used < idle) return false;
        media.reset(GST_RTSP_MEDIA(g_object_ref(held.get())));
    }
    // The sessions are looked through without the lock, which a request may hold while the library holds theirs.
    Search search{media.get()};
    const GObjectList none(gst_rtsp_session_pool_filter(sessions, WatchesTheMedia, &search));
    std::unique_lock lock(mutex, std::try_to_lock);
    if (!lock || held != media) return false;
    if (search.found) {
        used = std::chrono::steady_clock::now();
        return false;
    }
    if (std::chrono::steady_clock::now() - used < idle) return false;
    Release();
    return true;
}

}  // namespace zx8tool::rtsp
