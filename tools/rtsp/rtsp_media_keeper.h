#pragma once
// Keeps a shared media prepared for as long as the server runs. The server
// library releases a shared media when its last player goes, and a player that
// asks for it while it is being released is answered 503; held here, the media
// is never released under a player's request.

#include <gst/rtsp-server/rtsp-server.h>

#include <mutex>

#include "tools/rtsp/rtsp_gst.h"

namespace zx8tool::rtsp {

class MediaKeeper {
public:
    // Takes references to both.
    MediaKeeper(GstRTSPMediaFactory* factory, GstRTSPThreadPool* threads);
    ~MediaKeeper();
    MediaKeeper(const MediaKeeper&) = delete;
    MediaKeeper& operator=(const MediaKeeper&) = delete;

    // Makes sure the factory's shared media for the URL is prepared and held; a
    // media still being released is waited for (a few seconds at most) and made
    // anew. False when it cannot be prepared.
    bool Hold(const GstRTSPUrl* url);

private:
    void Release();

    GObjectPtr<GstRTSPMediaFactory> factory;
    GObjectPtr<GstRTSPThreadPool> threads;
    std::mutex mutex;
    GObjectPtr<GstRTSPMedia> held;  // prepared once by this keeper
};

}  // namespace zx8tool::rtsp
