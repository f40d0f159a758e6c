#pragma once
// A program a test starts for itself (a server it runs against, a tool it calls):
// its standard input from /dev/null, its output and errors appended to a log
// file, and stopped, if it still runs, when the object goes.

#include <sys/types.h>

#include <csignal>

#include <filesystem>
#include <string>
#include <vector>

namespace zx8::testing {

struct ChildSettings {
    std::filesystem::path log;            // output and errors appended here; empty: /dev/null
    std::filesystem::path workingFolder;  // empty: the test's own
};

class ChildProcess {
public:
    // argv[0] is looked up on PATH when it has no slash; throws std::runtime_error
    // when the program cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv, const ChildSettings& settings = {});
    // Stops it (SIGTERM) if it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid; }
    // Waits for its end: its exit code, or -1 when a signal ended it.
    int Wait();
    // Sends the signal and waits; its exit code as Wait gives it (-1 when already waited for).
    int Stop(int signal = SIGTERM);

private:
    pid_t pid = -1;
};

// Runs the program to its end: its exit code as Wait gives it.
int RunToEnd(const std::vector<std::string>& argv, const ChildSettings& settings = {});

}  // namespace zx8::testing
