/*
 * Starts child processes with chosen standard streams and either runs them to the end or keeps one
 * serving in the background. SpawnChild does the starting for both. RunHost feeds the input, then
 * collects both outputs under one deadline, while Server reads the first output line for its port
 * and sends the log to a temporary file. Whoever spawns a child also waits for it, so none is left
 * as a zombie.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace hostprog {

const char* HostProgram() { return ZX8_HOST_PROGRAM; }

namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe()
    {
        // Close-on-exec keeps the pipe ends out of the child, apart from the copies made for it. A
        // child holding the write end of its own input would never see that input end.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    }
    ~Pipe()
    {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void Close(int i)
    {
        if (fds[i] >= 0) ::close(fds[i]);
        // Marked as closed so that the destructor does not close a number that may be in use
        // again.
        fds[i] = -1;
    }
};

// A child ended by a signal has no exit code and gives -1.
int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

pid_t SpawnChild(const std::vector<std::string>& args, int in, int out, int err, const std::string& program)
{
    std::vector<std::string> full{program.empty() ? std::string(HostProgram()) : program};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of full, so full must not change from here until the spawn.
    for (std::string& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates at 0, 1 and 2 do not carry close-on-exec, so they stay open in the program.
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The test ignores SIGPIPE (a child may exit before it reads its input); the child does not.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawnp returns the error number and does not set errno.
    const int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) throw std::runtime_error("cannot start " + full[0] + ": " + std::strerror(failed));
    return pid;
}

Outcome RunHost(const std::vector<std::string>& args, const std::string& input, int timeoutSeconds)
{
    static const bool pipeSignalIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipeSignalIgnored;
    Pipe in, out, err;
    const pid_t pid = SpawnChild(args, in.fds[0], out.fds[1], err.fds[1]);
    // The parent gives up the child's ends. If it kept the write ends, the outputs would never
    // reach their end and the loop would run to the timeout.
    in.Close(0);
    out.Close(1);
    err.Close(1);
    if (!input.empty()) (void)!::write(in.fds[1], input.data(), input.size());
    // Tells the child that its input is complete.
    in.Close(1);

    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    pollfd fds[2] = {{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // When the wait runs out poll gives 0, the loop below finds nothing to read, and the next
        // turn meets the deadline and kills the child.
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                // poll skips an entry with a negative descriptor, so the other stream can be
                // followed alone.
                fds[i].fd = -1;
                --open;
            } else {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.exitCode = killed ? -1 : ExitCodeOf(status);
    return outcome;
}

Server::Server(const std::vector<std::string>& args, const std::string& listen)
{
    char pattern[] = "/tmp/zx8-serve-log-XXXXXX";
    // A file and not a pipe, so a long log cannot block the server while nobody reads it.
    const int logFd = ::mkstemp(pattern);
    if (logFd < 0) throw std::runtime_error("mkstemp");
    logFile = pattern;
    Pipe out;
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<std::string> full{"serve", "--listen", listen};
    full.insert(full.end(), args.begin(), args.end());
    pid = SpawnChild(full, devNull, out.fds[1], logFd);
    ::close(devNull);
    ::close(logFd);
    out.Close(1);
    // The first line names the address: serving realm "..." on http://HOST:PORT/
    std::string line;
    pollfd fd{out.fds[0], POLLIN, 0};
    // The line may come in pieces. The 10 seconds apply to each wait, not to the whole start.
    while (line.find('\n') == std::string::npos && ::poll(&fd, 1, 10000) > 0) {
        char c[256];
        const ssize_t n = ::read(out.fds[0], c, sizeof c);
        if (n <= 0) break;
        line.append(c, static_cast<size_t>(n));
    }
    const size_t url = line.find("http://");
    const size_t colon = url == std::string::npos ? url : line.find_last_of(':', line.find('/', url + 7));
    if (colon == std::string::npos || colon < url + 7) {
        // The destructor does not run when a constructor throws, so the child is stopped here.
        Stop();
        throw std::runtime_error("the server did not start: " + line + Log());
    }
    port = std::stoi(line.substr(colon + 1));
    // Kept open: a server that writes again must not die of a closed pipe.
    outFd = out.fds[0];
    // Takes the descriptor from the pipe, whose destructor would otherwise close it.
    out.fds[0] = -1;
}

Server::~Server()
{
    Stop();
    if (outFd >= 0) ::close(outFd);
    std::error_code ec;
    std::filesystem::remove(logFile, ec);
}

int Server::Stop()
{
    if (pid < 0) return -1;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A second Stop, such as the destructor's, then returns -1 and signals no process.
    pid = -1;
    return ExitCodeOf(status);
}

std::string Server::Log() const
{
    std::ifstream in(logFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace hostprog
