#include "tools/rtsp/rtsp_gst.h"

#include <mutex>
#include <stdexcept>

namespace zx8tool::rtsp {

void InitGstreamer()
{
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        GError* raw = nullptr;
        if (!gst_init_check(nullptr, nullptr, &raw)) {
            GErrorPtr error(raw);
            failure = std::string("GStreamer does not start: ") + (error ? error->message : "unknown reason");
        }
    });
    if (!failure.empty()) throw std::runtime_error(failure);
}

bool HaveElement(const char* name)
{
    GstElementFactory* factory = gst_element_factory_find(name);
    if (factory == nullptr) return false;
    gst_object_unref(factory);
    return true;
}

}  // namespace zx8tool::rtsp
