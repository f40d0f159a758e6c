/*
 * Runs programs as child processes and speaks RTSP over loopback sockets, as client and as server.
 * Output that children write goes to temporary files read back whole on demand, except the
 * server's standard output, a pipe from which its constructor learns the address behind Url and
 * Port. On a client connection the reading methods share one buffer: Fill appends what arrives and
 * SkipMedia takes complete media frames off the front. The fake peer answers from its own thread,
 * sharing request counts under a mutex and ending through an atomic flag. The image helpers turn
 * pictures into raw pixels and measure how far apart they are.
 */
#include "rtsp_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "host/client.h"

extern char** environ;

namespace hostprog {

namespace {

using Clock = std::chrono::steady_clock;

// mkstemp creates the file and writes the unique name into the pattern. Since the file exists from
// here on, the later open calls need no O_CREAT; whoever asked for it has to remove it.
std::filesystem::path TempFile(const char* stem)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp");
    ::close(fd);
    return pattern;
}

// Takes a snapshot: for a child still running it holds what was written so far. A file that cannot
// be opened reads as empty.
std::string ReadAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A child that calls exit(3) gives 3; one ended by a signal has no exit code and gives -1.
int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

Child::Child(const std::vector<std::string>& args, const std::string& input, const std::string& program)
    : out(TempFile("zx8-rtsp-out")), err(TempFile("zx8-rtsp-err"))
{
    // Writing input to a child that has already exited would raise SIGPIPE and end the whole test
    // program. The static makes this happen once per process.
    static const bool pipeSignalIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipeSignalIgnored;
    int in[2];
    // O_CLOEXEC keeps the write end out of the child; holding it, the child would keep its own
    // input open and never see end of file.
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CLOEXEC);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CLOEXEC);
    pid = SpawnChild(args, in[0], outFd, errFd, program);
    ::close(in[0]);
    ::close(outFd);
    ::close(errFd);
    // A failed or short write is accepted, as a child may exit without reading its input. Closing
    // the write end afterwards is what gives the child end of file.
    if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
}

Child::~Child()
{
    // Still positive only if Wait never collected the child; the waitpid after the kill keeps it
    // from staying behind as a zombie.
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // The error_code overloads do not throw on a file system error, which a destructor must not
    // let out.
    std::error_code ec;
    std::filesystem::remove(out, ec);
    std::filesystem::remove(err, ec);
}

int Child::Wait(std::chrono::seconds timeout)
{
    // The child can be reaped only once, so a repeated call returns the stored code.
    if (pid < 0) return exitCode;
    const Clock::time_point deadline = Clock::now() + timeout;
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child runs, so the loop can watch the deadline
    // between naps of 20 ms.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // Marks the child as reaped, so that the destructor does not signal a process id the
            // system may have given to another process.
            pid = -1;
            return exitCode = -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid = -1;
    return exitCode = ExitCodeOf(status);
}

std::string Child::Out() const { return ReadAll(out); }
std::string Child::Err() const { return ReadAll(err); }

RtspServer::RtspServer(const std::vector<std::string>& args, const std::string& listen, int descriptorLimit)
    : logFile(TempFile("zx8-rtsp-log"))
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int logFd = ::open(logFile.c_str(), O_WRONLY | O_CLOEXEC);
    std::vector<std::string> full{"rtsp-serve", "--listen", listen};
    full.insert(full.end(), args.begin(), args.end());
    // The command becomes prlimit --nofile=N PROGRAM rtsp-serve --listen and so on. prlimit
    // replaces itself with the program, so pid is still the server's own and Stop signals the
    // right process.
    if (descriptorLimit > 0) {
        full.insert(full.begin(), {"--nofile=" + std::to_string(descriptorLimit), HostProgram()});
        pid = SpawnChild(full, devNull, out[1], logFd, "prlimit");
    } else {
        pid = SpawnChild(full, devNull, out[1], logFd);
    }
    ::close(devNull);
    ::close(logFd);
    ::close(out[1]);
    // The first line names the address: serving realm "..." on rtsp://HOST:PORT/test
    std::string line;
    pollfd fd{out[0], POLLIN, 0};
    // The line may arrive in pieces, so reading goes on until a newline. Each wait lasts at most
    // 10 s, and a server that exits early ends the loop through end of file.
    while (line.find('\n') == std::string::npos && ::poll(&fd, 1, 10000) > 0) {
        char c[256];
        const ssize_t n = ::read(out[0], c, sizeof c);
        if (n <= 0) break;
        line.append(c, static_cast<size_t>(n));
    }
    // Stays open until Stop: with no reader left, later writes by the server to its standard
    // output would fail.
    outFd = out[0];
    // rtsp:// or rtsps://
    const size_t begin = line.find("rtsp");
    const size_t at = begin == std::string::npos ? begin : line.find("://", begin);
    const size_t end = at == std::string::npos ? at : line.find("/test", at);
    const size_t colon = end == std::string::npos ? end : line.rfind(':', end);
    // With no port in the address, the last colon is that of "://" itself, so colon equals at and
    // the line is rejected.
    if (colon == std::string::npos || colon < at + 3) {
        const std::string log = Log();
        // A constructor that throws gets no destructor call, so the child has to be stopped and
        // reaped here. The log is read first for the message.
        Stop();
        throw std::runtime_error("the RTSP server did not start: " + line + log);
    }
    scheme = line.substr(begin, at - begin);
    authority = line.substr(at + 3, end - at - 3);
    port = std::stoi(line.substr(colon + 1));
}

RtspServer::~RtspServer()
{
    Stop();
    std::error_code ec;
    std::filesystem::remove(logFile, ec);
}

// Returns only when the server has exited, with no time limit of its own. Resetting pid and outFd
// makes a second call harmless, which the destructor relies on after a test has stopped the server
// itself.
void RtspServer::Stop()
{
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    if (outFd >= 0) ::close(outFd);
    outFd = -1;
}

std::string RtspServer::Log() const { return ReadAll(logFile); }

bool RtspServer::AwaitLog(const std::string& text, std::chrono::seconds timeout) const
{
    const Clock::time_point deadline = Clock::now() + timeout;
    // The log is searched before the clock is checked, so even a timeout of zero looks once.
    while (Log().find(text) == std::string::npos) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string RtspResponse::Header(const std::string& name) const
{
    size_t at = 0;
    // Matching starts after the first line break, so the status line is never taken for a header.
    // Names compare without regard to case, and the first match wins.
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        if (strncasecmp(head.c_str() + at, (name + ":").c_str(), name.size() + 1) == 0) {
            size_t start = at + name.size() + 1;
            while (start < head.size() && head[start] == ' ') ++start;
            // The last header has no line break after it, because Request cuts the head before the
            // blank line. find then gives npos and substr runs to the end of the head.
            return head.substr(start, head.find("\r\n", start) - start);
        }
    }
    return {};
}

RtspConnection::RtspConnection(int port, const char* from, int receiveBuffer)
{
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Has to precede connect, since the TCP window scale is settled in the handshake.
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // The port stays 0, so the system picks a free one and only the source address is fixed.
    if (from != nullptr) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            throw std::runtime_error(std::string("cannot bind to ") + from);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to the RTSP server");
}

RtspConnection::~RtspConnection()
{
    if (fd >= 0) ::close(fd);
}

// Does at most one poll and one recv. False means either silence or an end; only an end, by close
// or by error, also sets closed.
bool RtspConnection::Fill(std::chrono::milliseconds wait)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char chunk[8192];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
        closed = true;
        return false;
    }
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
}

// Interleaved frames: '$', channel, 16-bit length, data.
void RtspConnection::SkipMedia()
{
    while (buffer.size() >= 4 && buffer[0] == '$') {
        // Big-endian length: bytes 0x01 0x02 give 258, so 262 bytes go with the header. The casts
        // keep bytes from 0x80 up from turning negative. An incomplete frame stays until Fill
        // brings the rest.
        const size_t length = (static_cast<unsigned char>(buffer[2]) << 8) | static_cast<unsigned char>(buffer[3]);
        if (buffer.size() < 4 + length) return;
        buffer.erase(0, 4 + length);
        ++media;
    }
}

// Takes the first head in the buffer as the answer without comparing CSeq, so no earlier answer
// may be outstanding. If sending fails or no head comes within 10 s, the status stays 0.
RtspResponse RtspConnection::Request(const std::string& method, const std::string& url, const std::string& headerLines)
{
    const std::string text =
        method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq++) + "\r\n" + headerLines + "\r\n";
    RtspResponse response;
    if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return response;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    size_t end = std::string::npos;
    for (;;) {
        SkipMedia();
        // A '$' in front is a media frame still arriving, whose data could itself contain a blank
        // line, so no head is looked for yet.
        if (!buffer.empty() && buffer[0] != '$' && (end = buffer.find("\r\n\r\n")) != std::string::npos) break;
        // Checked after the search, so an answer that came just before the close still counts.
        if (closed || Clock::now() >= deadline) return response;
        Fill(std::chrono::milliseconds(500));
    }
    response.head = buffer.substr(0, end);
    buffer.erase(0, end + 4);
    const std::string length = response.Header("Content-Length");
    // Without Content-Length the body is empty. Bytes beyond the body stay in the buffer for the
    // next call.
    const size_t bodySize = length.empty() ? 0 : std::stoul(length);
    while (buffer.size() < bodySize && Clock::now() < deadline) Fill(std::chrono::milliseconds(500));
    response.body = buffer.substr(0, bodySize);
    buffer.erase(0, std::min(bodySize, buffer.size()));
    // "RTSP/1.0 " is 9 characters, so "RTSP/1.0 401 Unauthorized" gives 401. Any other start
    // leaves status 0 with the head filled in.
    if (response.head.rfind("RTSP/1.0 ", 0) == 0) response.status = std::atoi(response.head.c_str() + 9);
    return response;
}

// The end of the stream shows only once everything before it has been read, so this keeps filling
// the buffer. It returns early on a close.
bool RtspConnection::ClosedWithin(std::chrono::milliseconds time)
{
    const Clock::time_point deadline = Clock::now() + time;
    while (!closed && Clock::now() < deadline) Fill(std::chrono::milliseconds(50));
    return closed;
}

bool RtspConnection::Send(const std::string& bytes)
{
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Uses up the whole time unless the connection closes. An unread answer at the front of the buffer
// stops the count, as SkipMedia goes no further than a byte other than '$'.
int RtspConnection::MediaFramesWithin(std::chrono::milliseconds time)
{
    const Clock::time_point deadline = Clock::now() + time;
    while (!closed && Clock::now() < deadline) {
        Fill(std::chrono::milliseconds(50));
        SkipMedia();
    }
    return media;
}

std::string AnswerFor(const std::string& challenge, const std::string& user, const std::string& password)
{
    const zx8::host::Module module = zx8::host::Module::Load(ZX8_MODULE_PATH);
    if (!module) throw std::runtime_error(module.Message());
    // New in-memory preferences on each call, so no answer depends on an earlier one.
    const zx8::host::Client client(module, {std::make_shared<zx8::host::MemoryPreferences>()});
    return client
        .Answer(challenge, zx8::host::CredentialsCallback([&](const zx8::host::Prompt&) {
                    return std::optional<zx8::host::Credentials>({user, password});
                }))
        .authorization;
}

std::pair<int, int> PngSize(const std::filesystem::path& file)
{
    const std::string bytes = ReadAll(file);
    // The 24 bytes are the 8-byte signature, the length and type of the first chunk (4 each), then
    // width and height (4 each). Hence the offsets 16 and 20 below.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
    auto word = [&](size_t at) {
        int value = 0;
        // Big-endian: 00 00 01 40 gives 320.
        for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    return {word(16), word(20)};
}

std::string DecodeToRgb(const std::vector<std::string>& source, const std::filesystem::path& scratch)
{
    std::vector<std::string> args{"-q"};
    args.insert(args.end(), source.begin(), source.end());
    args.insert(args.end(),
                {"!", "videoconvert", "!", "video/x-raw,format=RGB", "!", "filesink", "location=" + scratch.string()});
    // The arguments go to the program without a shell, so each "!" needs no quoting.
    Child decoder(args, "", "gst-launch-1.0");
    if (decoder.Wait() != 0) return {};
    return ReadAll(scratch);
}

PixelDistance Distance(const std::string& a, const std::string& b, int width, int threshold,
                       const std::function<bool(int x, int y)>& counted)
{
    PixelDistance distance;
    const size_t row = static_cast<size_t>(width) * 3;
    // Unusable input, such as the empty string of a failed decode, keeps the defaults of 255 and
    // 1, the greatest distance, so it cannot pass for a match.
    if (a.empty() || a.size() != b.size() || row == 0 || a.size() % row != 0) return distance;
    uint64_t total = 0;
    size_t far = 0, pixels = 0;
    for (size_t at = 0; at < a.size(); at += 3) {
        // With a width of 320 a row is 960 bytes, so offset 1926 is x = 966 % 960 / 3 = 2 on row
        // 2.
        if (!counted(static_cast<int>(at % row / 3), static_cast<int>(at / row))) continue;
        bool off = false;
        for (size_t c = 0; c < 3; ++c) {
            const int d = std::abs(static_cast<unsigned char>(a[at + c]) - static_cast<unsigned char>(b[at + c]));
            total += static_cast<uint64_t>(d);
            // One channel over the threshold is enough, and a difference equal to it is not over.
            off = off || d > threshold;
        }
        far += off ? 1 : 0;
        ++pixels;
    }
    // When no pixel is admitted the greatest distance stands, and the divisions below never see
    // zero.
    if (pixels == 0) return distance;
    // Two pixels with a single channel off by 30 at threshold 20 give a mean of 30 / 6 = 5 and a
    // share of 1 / 2.
    distance.meanChannel = static_cast<double>(total) / static_cast<double>(pixels * 3);
    distance.farShare = static_cast<double>(far) / static_cast<double>(pixels);
    return distance;
}

FakePeer::FakePeer(std::map<std::string, std::string> answers, Behaviour describe)
    : answers(std::move(answers)), describe(std::move(describe))
{
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    socklen_t size = sizeof address;
    // Binding to port 0 lets the system choose; getsockname then tells which port it was, for Url.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("cannot listen");
    port = ntohs(address.sin_port);
    // Started last, when the listener is ready and every member the thread uses is initialised.
    thread = std::thread([this] { Serve(); });
}

FakePeer::~FakePeer()
{
    // The flag comes first, then the join, and the listener is closed only when the thread no
    // longer polls it. A describe behaviour must watch the flag too, or the join waits for ever.
    stopping = true;
    thread.join();
    ::close(listener);
}

int FakePeer::Count(const std::string& method) const
{
    std::lock_guard lock(mutex);
    const auto found = counts.find(method);
    return found == counts.end() ? 0 : found->second;
}

// Serves one connection at a time; another waits in the backlog until this one ends. The polls of
// 100 ms bound how long a stop request goes unseen.
void FakePeer::Serve()
{
    while (!stopping) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        std::string buffer;
        while (!stopping) {
            pollfd c{connection, POLLIN, 0};
            if (::poll(&c, 1, 100) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<size_t>(n));
            size_t end;
            // One read may bring several requests or part of one; the rest waits in the buffer.
            while ((end = buffer.find("\r\n\r\n")) != std::string::npos) {
                const std::string request = buffer.substr(0, end);
                buffer.erase(0, end + 4);
                const std::string method = request.substr(0, request.find(' '));
                {
                    // Counted before the answer is sent, so a client that has its answer is
                    // already in Count.
                    std::lock_guard lock(mutex);
                    ++counts[method];
                }
                const size_t at = request.find("CSeq: ");
                const std::string cseq = request.substr(at + 6, request.find("\r\n", at) - at - 6);
                if (method == "DESCRIBE" && describe) {
                    describe(connection, cseq, stopping);
                    continue;
                }
                std::string answer = method == "OPTIONS" || !answers.count(method) ? "200 OK\r\n\r\n" : answers[method];
                // The CSeq goes in right after the status line, so a scripted answer must have a
                // line break there. "401 Unauthorized\r\n" becomes "RTSP/1.0 401
                // Unauthorized\r\nCSeq: 2\r\n" for a request numbered 2.
                answer = "RTSP/1.0 " + answer.insert(answer.find("\r\n") + 2, "CSeq: " + cseq + "\r\n");
                (void)!::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
        }
        ::close(connection);
    }
}

}  // namespace hostprog
