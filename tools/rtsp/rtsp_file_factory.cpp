/*
 * Builds two kinds of RTSP media, a generated test pattern and a video file re-encoded as JPEG
 * over RTP. Each comes from a GObject subclass of GStreamer's media factory that overrides one of
 * its hooks: the pattern factory the key, the file factory the building of the elements. The New
 * functions create and configure a factory; the library calls the hooks later, when a client asks
 * for the media. A file's video joins the encoder only once decodebin has found it, in
 * OnDecodedPad.
 */
#include "tools/rtsp/rtsp_file_factory.h"

#include <string>

#include "tools/rtsp/rtsp_auth.h"

namespace zx8tool::rtsp {
// Kept behind a pointer because GObject allocates the instance as raw zeroed memory and runs no
// C++ constructor or destructor on it.
struct FileFactoryState {
    std::string file;
};
}  // namespace zx8tool::rtsp

struct Zx8FileFactory {
    // Must stay first: GObject's casts treat a pointer to the instance as one to its parent.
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
    GstCaps* caps = gst_pad_get_current_caps(pad);
    // A pad that has not negotiated yet has no current caps, so what it could carry is asked
    // instead.
    if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
    const bool video = caps != nullptr && gst_caps_get_size(caps) > 0 &&
                       g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/");
    if (caps != nullptr) gst_caps_unref(caps);
    GstPad* target = nullptr;
    if (video) {
        target = gst_element_get_static_pad(GST_ELEMENT(convert), "sink");
        // The encoder takes one stream: of two video pads the first is linked here and the second
        // goes to a fakesink.
        if (gst_pad_is_linked(target)) {
            gst_object_unref(target);
            target = nullptr;
        }
    }
    if (target == nullptr) {
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        if (sink == nullptr) return;
        // With async=FALSE the late sink does not hold up the bin's state change until data
        // reaches it.
        g_object_set(sink, "async", FALSE, "sync", FALSE, nullptr);
        GstObject* bin = gst_element_get_parent(decoder);
        if (bin == nullptr) {
            gst_object_unref(sink);
            return;
        }
        gst_bin_add(GST_BIN(bin), sink);
        gst_object_unref(bin);
        // An element added to a running bin stays in NULL until its state is brought level, and
        // would take no data.
        gst_element_sync_state_with_parent(sink);
        target = gst_element_get_static_pad(sink, "sink");
    }
    gst_pad_link(pad, target);
    gst_object_unref(target);
}

GstElement* CreateFileElement(GstRTSPMediaFactory* factory, const GstRTSPUrl*)
{
    const FileFactoryState* state = reinterpret_cast<Zx8FileFactory*>(factory)->state;
    GstElement* bin = gst_bin_new(nullptr);
    GstElement* source = gst_element_factory_make("filesrc", nullptr);
    GstElement* decoder = gst_element_factory_make("decodebin", nullptr);
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement* scale = gst_element_factory_make("videoscale", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* encoder = gst_element_factory_make("jpegenc", nullptr);
    GstElement* payloader = gst_element_factory_make("rtpjpegpay", "pay0");
    GstElement* all[] = {source, decoder, convert, scale, filter, encoder, payloader};
    for (GstElement*& element : all) {
        if (element == nullptr) {
            // None of them is in the bin yet, so dropping the bin alone would leak the elements
            // already made.
            for (GstElement* made : all)
                if (made != nullptr) gst_object_unref(made);
            gst_object_unref(bin);
            return nullptr;
        }
    }
    g_object_set(source, "location", state->file.c_str(), nullptr);
    // The JPEG payload carries at most 2040x2040 and wants I420.
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=I420,width=[16,2040],height=[16,2040]");
    // 1920x1080 is inside both ranges and passes unscaled; 3840x2160 is not, so videoscale shrinks
    // it.
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_object_set(payloader, "pt", 26, nullptr);
    for (GstElement* element : all) gst_bin_add(GST_BIN(bin), element);
    // decodebin has no output pads until it knows the file's contents, so the chain is built in
    // two halves and OnDecodedPad joins them.
    gst_element_link(source, decoder);
    gst_element_link_many(convert, scale, filter, encoder, payloader, nullptr);
    g_signal_connect(decoder, "pad-added", G_CALLBACK(OnDecodedPad), convert);
    return bin;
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
    // Works together with PatternKey: shared media is reused among requests whose keys are equal,
    // and here every key is.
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

// g_object_new runs this before NewFileFactory sets the state; nullptr keeps the delete in
// FinalizeFileFactory valid in between.
static void zx8_file_factory_init(Zx8FileFactory* factory) { factory->state = nullptr; }

static void zx8_pattern_factory_class_init(Zx8PatternFactoryClass* klass)
{
    GST_RTSP_MEDIA_FACTORY_CLASS(klass)->gen_key = zx8tool::rtsp::PatternKey;
}

static void zx8_pattern_factory_init(Zx8PatternFactory*) {}
