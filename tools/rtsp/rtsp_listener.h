#pragma once
// The RTSP server's accepting end, in front of the server library: it accepts
// each connection itself and hands it to the library only within the limits, in
// all and from one address, so that one client cannot take every connection.
// Out of descriptors, it stops accepting for a moment instead of spinning on a
// socket that stays readable, and says so once.

#include <gst/rtsp-server/rtsp-server.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace zx8tool::rtsp {

struct ListenerLimits {
    int maxConnections = 1000;
    int maxPerAddress = 100;
};

class RtspListener {
public:
    using Log = std::function<void(const std::string&)>;

    // Takes a reference to the server; accepts on the socket (transfer full) in the context.
    RtspListener(GstRTSPServer* server, GSocket* socket, GMainContext* context, ListenerLimits limits, Log log);
    ~RtspListener();
    RtspListener(const RtspListener&) = delete;
    RtspListener& operator=(const RtspListener&) = delete;

    // A connection handed to the library has ended (its client's "closed").
    void Closed(const std::string& address);

private:
    static gboolean OnReadable(GSocket*, GIOCondition, gpointer self);
    static gboolean OnResume(gpointer self);
    void Listen();
    void AcceptAll();

    GstRTSPServer* server;
    GSocket* socket;
    GMainContext* context;
    ListenerLimits limits;
    Log log;
    GSource* source = nullptr;  // accepting, or waiting to resume
    bool paused = false;        // out of descriptors: told once, until accepting again
    std::mutex mutex;
    int open = 0;
    std::map<std::string, int> perAddress;
    std::map<std::string, bool> refusedTold;  // addresses told as over their share, until below it again
    bool fullTold = false;
};

}  // namespace zx8tool::rtsp
