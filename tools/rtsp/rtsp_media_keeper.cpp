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
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace zx8tool::rtsp
