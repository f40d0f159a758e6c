#pragma once
// GStreamer and GLib objects held in C++ owners, and the library started once.

#include <gst/gst.h>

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
