#pragma once
// GStreamer and GLib objects held in C++ owners, and the library started once.

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>
#include <gst/rtsp/rtsp.h>
#include <gst/sdp/sdp.h>

#include <memory>
#include <string>

namespace zx8tool::rtsp {

struct GObjectUnref {
    void operator()(void* object) const
    {
        if (object != nullptr) g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GstObjectUnref {
    void operator()(void* object) const
    {
        if (object != nullptr) gst_object_unref(object);
    }
};
template <class T>
using GstObjectPtr = std::unique_ptr<T, GstObjectUnref>;

// Caps, samples, messages, tokens: GStreamer's reference-counted mini objects.
struct GstMiniObjectUnref {
    template <class T>
    void operator()(T* object) const
    {
        if (object != nullptr) gst_mini_object_unref(GST_MINI_OBJECT_CAST(object));
    }
};
template <class T>
using GstMiniPtr = std::unique_ptr<T, GstMiniObjectUnref>;

// A list of object references, each released with the list.
struct GObjectListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using GObjectList = std::unique_ptr<GList, GObjectListFree>;

struct GSourceUnref {
    void operator()(GSource* source) const
    {
        if (source != nullptr) g_source_unref(source);
    }
};
using GSourcePtr = std::unique_ptr<GSource, GSourceUnref>;

// A source that stops with its owner: taken off its context, then released.
struct GSourceDestroy {
    void operator()(GSource* source) const
    {
        if (source == nullptr) return;
        g_source_destroy(source);
        g_source_unref(source);
    }
};
using AttachedSource = std::unique_ptr<GSource, GSourceDestroy>;

struct GMainContextUnref {
    void operator()(GMainContext* context) const
    {
        if (context != nullptr) g_main_context_unref(context);
    }
};
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextUnref>;

struct GMainLoopUnref {
    void operator()(GMainLoop* loop) const
    {
        if (loop != nullptr) g_main_loop_unref(loop);
    }
};
using GMainLoopPtr = std::unique_ptr<GMainLoop, GMainLoopUnref>;

// The RTSP and SDP library's own structures, each freed by its own function.
struct GstRtspFree {
    void operator()(GstRTSPConnection* connection) const
    {
        if (connection != nullptr) gst_rtsp_connection_free(connection);
    }
    void operator()(GstRTSPMessage* message) const
    {
        if (message != nullptr) gst_rtsp_message_free(message);
    }
    void operator()(GstRTSPUrl* url) const
    {
        if (url != nullptr) gst_rtsp_url_free(url);
    }
    void operator()(GstRTSPTransport* transport) const
    {
        if (transport != nullptr) gst_rtsp_transport_free(transport);
    }
    void operator()(GstSDPMessage* sdp) const
    {
        if (sdp != nullptr) gst_sdp_message_free(sdp);
    }
    void operator()(GList* streams) const { gst_discoverer_stream_info_list_free(streams); }
};
template <class T>
using GstRtspPtr = std::unique_ptr<T, GstRtspFree>;

struct GFreeDeleter {
    void operator()(void* memory) const { g_free(memory); }
};
using GString = std::unique_ptr<char, GFreeDeleter>;

struct GErrorFree {
    void operator()(GError* error) const
    {
        if (error != nullptr) g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Starts GStreamer once per process; throws std::runtime_error when it cannot.
void InitGstreamer();

// Whether an element factory of this name is installed (a missing plug-in package).
bool HaveElement(const char* name);

}  // namespace zx8tool::rtsp
