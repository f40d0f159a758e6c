#pragma once
// Keeps a shared media prepared while it is in use and for a long spell after.
// The server library releases a shared media when its last player goes, and a
// player that asks for it while it is being released is answered 503; held here,
// the media is released only by the keeper, and a player that asks for it then
// waits for the release to finish and gets it made anew.

#include <gst/rtsp-server/rtsp-server.h>

#include <chrono>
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

    // Lets the media go once no session has watched it and nobody has asked for it
    // for the time given; true when it did.
    bool ReleaseIfIdle(GstRTSPSessionPool* sessions, std::chrono::steady_clock::duration idle);

private:
    void Release();

    GObjectPtr<GstRTSPMediaFactory> factory;
    GObjectPtr<GstRTSPThreadPool> threads;
    std::mutex mutex;
    GObjectPtr<GstRTSPMedia> held;               // prepared once by this keeper
    std::chrono::steady_clock::time_point used;  // last asked for or seen watched
};

}  // namespace zx8tool::rtsp
