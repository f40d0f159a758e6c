#pragma once
// Stands between a player and the RTSP library until the player has authenticated.
//
// The library reads every header line of a request into memory and offers no hook
// to stop it, and it reads its socket directly (GIO picks the stream type for a
// TCP socket process-wide, and registering another for it is unsound). So the
// library's descriptor is turned, before it reads anything, into one end of a
// socket pair, and this relay copies each way, measuring every request head
// (RequestFraming): a head over the limit is answered 431 and the connection
// closed; a head declaring too long a body goes on alone, for the library's 413.
// Once the connection has authenticated and nothing is in flight, the library's
// descriptor is made the player's socket again (dup3), so media never passes here.
// Traffic that is no RTSP text (TLS) is not measured, only bounded: a player
// that sends more than a few requests' worth without an answer is closed.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/rtsp/rtsp_request_framing.h"

namespace zx8tool::rtsp {

class HeadGuard {
public:
    using Log = std::function<void(const std::string&)>;
    struct Link;

    // Throws std::system_error when its wake-up descriptor or thread cannot be had.
    HeadGuard(FramingLimits limits, Log log);
    ~HeadGuard();
    HeadGuard(const HeadGuard&) = delete;
    HeadGuard& operator=(const HeadGuard&) = delete;

    // Puts the relay under the library's descriptor, which must not have been read
    // from yet; null (and the connection left as it was) when that cannot be done.
    std::shared_ptr<Link> Take(int libraryFd, const std::string& address);
    // The connection has authenticated: the library gets the player's socket back
    // when nothing is in flight, and is otherwise relayed on without measuring.
    void Release(const std::shared_ptr<Link>& link);

private:
    void Run();
    void Wake();
    void Serve(Link& link, short clientEvents, short relayEvents);
    void Refuse(Link& link, const std::string& answer, const std::string& why);

    FramingLimits limits;
    Log log;
    int wake = -1;
    std::mutex mutex;
    std::vector<std::shared_ptr<Link>> links;
    bool stopping = false;
    std::thread thread;
};

}  // namespace zx8tool::rtsp
