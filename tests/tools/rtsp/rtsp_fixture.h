#pragma once
// What the RTSP tests share: zx8-host children (rtsp-serve in the background,
// play in the background or to the end) and a plain RTSP connection that sends
// requests as text and sees every byte the server sends back, media included.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "program_fixture.h"

namespace hostprog {

// A zx8-host child (or another program) with standard input given and its output in files.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::string& input, const std::string& program = "");
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid; }
    // Waits for the end (killed after the timeout: -1); answers the exit code.
    int Wait(std::chrono::seconds timeout = std::chrono::seconds(60));
    std::string Out() const;
    std::string Err() const;

private:
    pid_t pid = -1;
    int exitCode = -1;
    std::filesystem::path out, err;
};

// `zx8-host rtsp-serve` on a free port, loopback unless told, stopped by SIGTERM.
class RtspServer {
public:
    // With a descriptor limit, the server runs with its RLIMIT_NOFILE lowered to it.
    explicit RtspServer(const std::vector<std::string>& args, const std::string& listen = "127.0.0.1:0",
                        int descriptorLimit = 0);
    ~RtspServer();
    RtspServer(const RtspServer&) = delete;
    RtspServer& operator=(const RtspServer&) = delete;

    int Port() const { return port; }
    pid_t Pid() const { return pid; }
    // On the address the server says it listens on.
    std::string Url(const std::string& path) const { return scheme + "://" + authority + path; }
    std::string Log() const;
    // Waits until the log holds the text; false after the timeout.
    bool AwaitLog(const std::string& text, std::chrono::seconds timeout) const;
    void Stop();

private:
    pid_t pid = -1;
    int port = 0;
    std::string scheme;  // rtsp or rtsps
    std::string authority;
    int outFd = -1;
    std::filesystem::path logFile;
};

struct RtspResponse {
    int status = 0;  // 0: no answer
    std::string head;
    std::string body;
    std::string Header(const std::string& name) const;
};

// One RTSP connection; the requests are written as given.
class RtspConnection {
public:
    // From the loopback address given (any of 127/8), with a receive buffer of that many bytes (0: the system's).
    explicit RtspConnection(int port, const char* from = nullptr, int receiveBuffer = 0);
    // Whether the server closed the connection, waiting up to the time given.
    bool ClosedWithin(std::chrono::milliseconds time);
    // Writes bytes as they are.
    bool Send(const std::string& bytes);
    ~RtspConnection();
    RtspConnection(const RtspConnection&) = delete;
    RtspConnection& operator=(const RtspConnection&) = delete;

    // Sends METHOD URL with CSeq and the extra header lines (each ending in \r\n), reads the answer.
    RtspResponse Request(const std::string& method, const std::string& url, const std::string& headerLines = "");
    // Reads for the time given; answers how many interleaved media frames arrived (also counting earlier ones).
    int MediaFramesWithin(std::chrono::milliseconds time);

private:
    bool Fill(std::chrono::milliseconds wait);
    void SkipMedia();

    int fd = -1;
    int cseq = 1;
    int media = 0;
    bool closed = false;
    std::string buffer;
};

// The Authorization value a client-side authenticator of the test writes for the challenge.
std::string AnswerFor(const std::string& challenge, const std::string& user, const std::string& password);

// Width and height from a PNG file's header; {0, 0} when it is not a PNG.
std::pair<int, int> PngSize(const std::filesystem::path& file);

// The pixels of an image decoded by GStreamer's own elements (gst-launch-1.0 with the
// pipeline's tail given, ending in raw RGB), 3 bytes a pixel; empty when it fails.
std::string DecodeToRgb(const std::vector<std::string>& source, const std::filesystem::path& scratch);

// How far two RGB images of the same size (width pixels a row) are apart, over the
// pixels that `counted` admits: the mean difference of a channel, and the share of
// pixels with a channel off by more than the threshold.
struct PixelDistance {
    double meanChannel = 255;
    double farShare = 1;
};
PixelDistance Distance(const std::string& a, const std::string& b, int width, int threshold,
                       const std::function<bool(int x, int y)>& counted);

// A peer that is no ZX8 media server: OPTIONS gets 200, every other method the
// answer given for it (status line, headers, blank line and body, CSeq added).
class FakePeer {
public:
    // Writes a hostile answer to DESCRIBE on the connection until told to stop.
    using Behaviour = std::function<void(int fd, const std::string& cseq, const std::atomic<bool>& stopping)>;

    explicit FakePeer(std::map<std::string, std::string> answers, Behaviour describe = {});
    ~FakePeer();
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;
    std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(port) + "/test"; }
    // How many requests of the method arrived.
    int Count(const std::string& method) const;

private:
    void Serve();

    std::map<std::string, std::string> answers;
    Behaviour describe;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::map<std::string, int> counts;
    std::thread thread;
};

}  // namespace hostprog
