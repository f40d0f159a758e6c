/*
 * Starts GStreamer once per process and looks up element factories by name, which needs it
 * started.
 */
#include "tools/rtsp/rtsp_gst.h"

#include <mutex>
#include <stdexcept>

namespace zx8tool::rtsp {

void InitGstreamer()
{
    static std::once_flag once;
    static std::string failure;
    // A failed start also uses up the flag, so each later call throws the kept text.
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
    const GstObjectPtr<GstElementFactory> factory(gst_element_factory_find(name));
    return factory != nullptr;
}

}  // namespace zx8tool::rtsp
