// zx8-host while it waits for a password: no core dump can take the password
// with it, and a prompt interrupted on a terminal gives the terminal its echo
// back and writes nothing. The program runs as a child, on a pipe or on a
// pseudo-terminal of its own; every wait is bounded.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_fixture.h"

namespace hostprog {
namespace {

using std::chrono::milliseconds;

class PasswordPrompt : public ProgramTest {
protected:
    std::vector<std::string> AddArgs(bool fromStdin) const
    {
        std::vector<std::string> args{HostProgram(), "user", "add"};
        for (const std::string& a : StoreArgs()) args.push_back(a);
        if (fromStdin) args.push_back("--password-stdin");
        args.push_back("alice");
        return args;
    }
};

[[noreturn]] void Exec(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// The soft and hard core file size limits of a process, as /proc tells them.
std::string CoreLimits(pid_t pid)
{
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line)) {
        if (line.rfind("Max core file size", 0) == 0) {
            std::istringstream fields(line.substr(18));
            std::string soft, hard;
            fields >> soft >> hard;
            return soft + " " + hard;
        }
    }
    return "(none)";
}

int WaitFor(pid_t pid, int& status)
{
    for (int i = 0; i < 1000; ++i) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return 0;
        std::this_thread::sleep_for(milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

TEST_F(PasswordPrompt, NoCoreDumpWhileThePasswordIsAwaitedOrHeld)
{
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(input[0], 0);
        ::close(input[0]);
        ::close(input[1]);
        ::setsid();  // no terminal: the password comes from standard input
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // Core dumps allowed as far as this process may allow them: the program must turn them off.
        rlimit core{};
        ::getrlimit(RLIMIT_CORE, &core);
        core.rlim_cur = core.rlim_max = RLIM_INFINITY;
        if (::setrlimit(RLIMIT_CORE, &core) != 0) {
            ::getrlimit(RLIMIT_CORE, &core);
            core.rlim_cur = core.rlim_max;
            ::setrlimit(RLIMIT_CORE, &core);
        }
        Exec(AddArgs(true));
    }
    ::close(input[0]);
    // The program waits for the password now (its standard input stays open).
    std::string limits;
    for (int i = 0; i < 500 && limits != "0 0"; ++i) {
        std::this_thread::sleep_for(milliseconds(10));
        limits = CoreLimits(pid);
    }
    EXPECT_EQ(limits, "0 0");
    const std::string password = "wonderland\n";
    EXPECT_EQ(::write(input[1], password.data(), password.size()), static_cast<ssize_t>(password.size()));
    ::close(input[1]);
    int status = 0;
    ASSERT_EQ(WaitFor(pid, status), 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(PasswordPrompt, InterruptedOnATerminalGivesTheEchoBackAndWritesNothing)
{
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) Exec(AddArgs(false));

    // Reads what the program writes until the prompt shows, for at most five seconds.
    std::string shown;
    for (int i = 0; i < 50 && shown.find("Password for alice: ") == std::string::npos; ++i) {
        pollfd ready{terminal, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        char chunk[256];
        const ssize_t n = ::read(terminal, chunk, sizeof chunk);
        if (n <= 0) break;
        shown.append(chunk, static_cast<size_t>(n));
    }
    ASSERT_NE(shown.find("Password for alice: "), std::string::npos) << shown;
    termios settings{};
    ASSERT_EQ(::tcgetattr(terminal, &settings), 0);
    EXPECT_EQ(settings.c_lflag & ECHO, 0u) << "echo is on while the password is typed";

    const std::string half = "wonder";  // typed, not yet entered
    EXPECT_EQ(::write(terminal, half.data(), half.size()), static_cast<ssize_t>(half.size()));
    std::this_thread::sleep_for(milliseconds(50));
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(WaitFor(pid, status), 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    ASSERT_EQ(::tcgetattr(terminal, &settings), 0);
    EXPECT_NE(settings.c_lflag & ECHO, 0u) << "the terminal was left without echo";
    ::close(terminal);

    // Nothing was written: alice is not in the store, if there is one at all.
    const Outcome listed = RunHost({"user", "list", "--store", store.string()});
    EXPECT_EQ(listed.out.find("alice"), std::string::npos) << listed.out;
}

}  // namespace
}  // namespace hostprog
