#pragma once
// Runs zx8-host as a child process, as an operator or a script would: with its
// own session (so it has no terminal), standard input given, output captured.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace hostprog {

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Starts zx8-host (or `program`, looked up on PATH when it has no slash) in a session
// of its own, with in, out and err as its standard input, output and error and
// SIGPIPE at its default; throws when it cannot start.
pid_t SpawnChild(const std::vector<std::string>& args, int in, int out, int err, const std::string& program = "");

// Runs to the end, or kills the child after the timeout (exit code -1 then).
Outcome RunHost(const std::vector<std::string>& args, const std::string& input = "", int timeoutSeconds = 30);

// A `zx8-host serve` in the background on a free loopback port, stopped by SIGTERM.
class Server {
public:
    // Listens on the address given (a later --listen in args counts instead).
    explicit Server(const std::vector<std::string>& args, const std::string& listen = "127.0.0.1:0");
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int Port() const { return port; }
    pid_t Pid() const { return pid; }
    // Stops it; answers its exit code.
    int Stop();
    // What it logged so far.
    std::string Log() const;

private:
    pid_t pid = -1;
    int port = 0;
    int outFd = -1;
    std::filesystem::path logFile;
};

// The program under test and the module it loads, from the build.
const char* HostProgram();

}  // namespace hostprog
