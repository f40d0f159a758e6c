#include "tools/rtsp/rtsp_file_factory.h"

#include <string>

#include "tools/rtsp/rtsp_auth.h"
#include "tools/rtsp/rtsp_gst.h"

namespace zx8tool::rtsp {
struct FileFactoryState {
    std::string file;
};
}  // namespace zx8tool::rtsp

struct Zx8FileFactory {
    GstRTSPMediaFactory parent;
    zx8tool::rtsp::FileFactoryState* state;
};
struct Zx8FileFactoryClass {
    GstRTSPMediaFactoryClass parent_class;
};

G_DEFINE_TYPE(Zx8FileFactory, zx8_file_factory, GST_TYPE_RTSP_MEDIA_FACTORY)

struct Zx8PatternFactory {
    GstRTSPMediaFactory parent;
};
struct Zx8PatternFactoryClass {
    GstRTSPMediaFactoryClass parent_class;
};

G_DEFINE_TYPE(Zx8PatternFactory, zx8_pattern_factory, GST_TYPE_RTSP_MEDIA_FACTORY)

namespace zx8tool::rtsp {

namespace {

void Configure(GstRTSPMediaFactory* factory)
{
    AdmitViewers(factory);
    // Media only over the connection that was authenticated, never to a UDP address.
    gst_rtsp_media_factory_set_protocols(factory, GST_RTSP_LOWER_TRANS_TCP);
}

// decodebin's video pad goes to the encoder; any other stream ends in a sink of its own.
void OnDecodedPad(GstElement* decoder, GstPad* pad, gpointer convert)
{
    GstMiniPtr<GstCaps> caps(gst_pad_get_current_caps(pad));
    if (!caps) caps.reset(gst_pad_query_caps(pad, nullptr));
    const bool video = caps && gst_caps_get_size(caps.get()) > 0 &&
                       g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps.get(), 0)), "video/");
    GstObjectPtr<GstPad> target;
    if (video) {
        target.reset(gst_element_get_static_pad(GST_ELEMENT(convert), "sink"));
        if (gst_pad_is_linked(target.get())) target.reset();
    }
    if (!target) {
        GstObjectPtr<GstElement> sink(gst_element_factory_make("fakesink", nullptr));
        if (!sink) return;
        g_object_set(sink.get(), "async", FALSE, "sync", FALSE, nullptr);
        const GstObjectPtr<GstObject> bin(gst_element_get_parent(decoder));
        if (!bin) return;
        GstElement* added = sink.release();
        gst_bin_add(GST_BIN(bin.get()), added);  // the bin takes it
        gst_element_sync_state_with_parent(added);
        target.reset(gst_element_get_static_pad(added, "sink"));
    }
    gst_pad_link(pad, target.get());
}

GstElement* CreateFileElement(GstRTSPMediaFactory* factory, const GstRTSPUrl*)
{
    const FileFactoryState* state = reinterpret_cast<Zx8FileFactory*>(factory)->state;
    GstObjectPtr<GstElement> bin(gst_bin_new(nullptr));
    GstObjectPtr<GstElement> all[] = {
        GstObjectPtr<GstElement>(gst_element_factory_make("filesrc", nullptr)),
        GstObjectPtr<GstElement>(gst_element_factory_make("decodebin", nullptr)),
        GstObjectPtr<GstElement>(gst_element_factory_make("videoconvert", nullptr)),
        GstObjectPtr<GstElement>(gst_element_factory_make("videoscale", nullptr)),
        GstObjectPtr<GstElement>(gst_element_factory_make("capsfilter", nullptr)),
        GstObjectPtr<GstElement>(gst_element_factory_make("jpegenc", nullptr)),
        GstObjectPtr<GstElement>(gst_element_factory_make("rtpjpegpay", "pay0")),
    };
    for (const auto& element : all)
        if (!element) return nullptr;
    GstElement* source = all[0].get();
    GstElement* decoder = all[1].get();
    GstElement* convert = all[2].get();
    GstElement* scale = all[3].get();
    GstElement* filter = all[4].get();
    GstElement* encoder = all[5].get();
    GstElement* payloader = all[6].get();
    g_object_set(source, "location", state->file.c_str(), nullptr);
    // The JPEG payload carries at most 2040x2040 and wants I420.
    const GstMiniPtr<GstCaps> caps(gst_caps_from_string("video/x-raw,format=I420,width=[16,2040],height=[16,2040]"));
    g_object_set(filter, "caps", caps.get(), nullptr);
    g_object_set(payloader, "pt", 26, nullptr);
    for (auto& element : all) gst_bin_add(GST_BIN(bin.get()), element.release());  // the bin takes each
    gst_element_link(source, decoder);
    gst_element_link_many(convert, scale, filter, encoder, payloader, nullptr);
    g_signal_connect(decoder, "pad-added", G_CALLBACK(OnDecodedPad), convert);
    return bin.release();
}

// One shared pattern whatever the URL says beside its path (a query, another
// host name): the library would make a pipeline for each spelling.
gchar* PatternKey(GstRTSPMediaFactory*, const GstRTSPUrl*) { return g_strdup("test-pattern"); }

void FinalizeFileFactory(GObject* object)
{
    delete reinterpret_cast<Zx8FileFactory*>(object)->state;
    G_OBJECT_CLASS(zx8_file_factory_parent_class)->finalize(object);
}

}  // namespace

GstRTSPMediaFactory* NewTestPatternFactory()
{
    auto* factory = GST_RTSP_MEDIA_FACTORY(g_object_new(zx8_pattern_factory_get_type(), nullptr));
    gst_rtsp_media_factory_set_launch(factory,
                                      "( videotestsrc is-live=true "
                                      "! video/x-raw,format=I420,width=320,height=240,framerate=30/1 "
                                      "! jpegenc ! rtpjpegpay name=pay0 pt=26 )");
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    Configure(factory);
    return factory;
}

GstRTSPMediaFactory* NewFileFactory(const std::filesystem::path& file)
{
    auto* factory = static_cast<Zx8FileFactory*>(g_object_new(zx8_file_factory_get_type(), nullptr));
    factory->state = new FileFactoryState{file.string()};
    Configure(GST_RTSP_MEDIA_FACTORY(factory));
    return GST_RTSP_MEDIA_FACTORY(factory);
}

}  // namespace zx8tool::rtsp

static void zx8_file_factory_class_init(Zx8FileFactoryClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = zx8tool::rtsp::FinalizeFileFactory;
    GST_RTSP_MEDIA_FACTORY_CLASS(klass)->create_element = zx8tool::rtsp::CreateFileElement;
}

static void zx8_file_factory_init(Zx8FileFactory* factory) { factory->state = nullptr; }

static void zx8_pattern_factory_class_init(Zx8PatternFactoryClass* klass)
{
    GST_RTSP_MEDIA_FACTORY_CLASS(klass)->gen_key = zx8tool::rtsp::PatternKey;
}

static void zx8_pattern_factory_init(Zx8PatternFactory*) {}
