// zx8-host while it waits for a password: no core dump can take the password
// with it, a prompt ended or stopped by any signal gives the terminal its echo
// back (and an interrupted one writes nothing), and a server's realm in the
// prompt cannot act on the terminal. The program runs as a child, on a pipe or
// on a pseudo-terminal of its own; every wait is bounded.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "canned_server.h"
#include "program_fixture.h"
#include "pty_child.h"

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

// The state letter of /proc/PID/stat: 'T' while stopped.
char StateOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    return end == std::string::npos || end + 2 >= text.size() ? '?' : text[end + 2];
}

template <class Condition>
bool Within(Condition condition)
{
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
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

// A process that is not dumpable keeps its /proc files to root, whoever runs it:
// another process of the same user cannot read its memory or attach to it.
TEST_F(PasswordPrompt, NoOtherProcessOfTheUserCanReadTheProcessWhileThePasswordIsAwaited)
{
    if (::geteuid() != 0) GTEST_SKIP() << "running the program as another user needs root";
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(input[0], 0);
        ::close(input[0]);
        ::close(input[1]);
        ::setsid();
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);  // nobody
        Exec(AddArgs(true));
    }
    ::close(input[0]);
    // Once the core limit is 0, the program has made itself safe and waits for the password.
    for (int i = 0; i < 500 && CoreLimits(pid) != "0 0"; ++i) std::this_thread::sleep_for(milliseconds(10));
    struct stat status {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u) << "the process is dumpable: its /proc files belong to its user";
    ::close(input[1]);
    int exited = 0;
    ASSERT_EQ(WaitFor(pid, exited), 0);
}

TEST_F(PasswordPrompt, InterruptedOnATerminalGivesTheEchoBackAndWritesNothing)
{
    PtyChild program([this] { Exec(AddArgs(false)); });
    const std::string shown = program.ReadUntil("Password for alice: ");
    ASSERT_NE(shown.find("Password for alice: "), std::string::npos) << shown;
    EXPECT_FALSE(program.EchoOn()) << "echo is on while the password is typed";

    EXPECT_TRUE(program.Type("wonder"));  // typed, not yet entered
    std::this_thread::sleep_for(milliseconds(50));
    ASSERT_EQ(::kill(program.Pid(), SIGINT), 0);
    const int status = program.WaitStatus();
    EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_TRUE(program.EchoOn()) << "the terminal was left without echo";

    // Nothing was written: alice is not in the store, if there is one at all.
    const Outcome listed = RunHost({"user", "list", "--store", store.string()});
    EXPECT_EQ(listed.out.find("alice"), std::string::npos) << listed.out;
}

TEST_F(PasswordPrompt, EverySignalThatEndsThePromptGivesTheEchoBack)
{
    for (const int signal : {SIGHUP, SIGQUIT, SIGTERM}) {
        PtyChild program([this] { Exec(AddArgs(false)); });
        const std::string shown = program.ReadUntil("Password for alice: ");
        ASSERT_NE(shown.find("Password for alice: "), std::string::npos) << signal << ": " << shown;
        EXPECT_FALSE(program.EchoOn()) << signal;
        ASSERT_EQ(::kill(program.Pid(), signal), 0);
        const int status = program.WaitStatus();
        EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << ": " << status;
        EXPECT_TRUE(program.EchoOn()) << "signal " << signal << " left the terminal without echo";
    }
}

TEST_F(PasswordPrompt, StoppedAtThePromptTheTerminalHasItsEchoAndContinuedItIsHiddenAgain)
{
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // A job-control shell in miniature: the program in a process group of its own,
    // in the foreground, so that a stop signal stops it as at a user's shell.
    PtyChild shell([this, &report] {
        ::close(report[0]);
        const pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);
            while (::tcgetpgrp(0) != ::getpid()) ::usleep(1000);
            Exec(AddArgs(false));
        }
        ::setpgid(job, job);
        ::tcsetpgrp(0, job);
        (void)!::write(report[1], &job, sizeof job);
        int status = 0;
        while (::waitpid(job, &status, 0) == job && !WIFEXITED(status) && !WIFSIGNALED(status)) {
        }
        ::_exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
    });
    ::close(report[1]);
    pid_t job = -1;
    ASSERT_EQ(::read(report[0], &job, sizeof job), static_cast<ssize_t>(sizeof job));
    ::close(report[0]);
    const std::string shown = shell.ReadUntil("Password for alice: ");
    ASSERT_NE(shown.find("Password for alice: "), std::string::npos) << shown;
    EXPECT_FALSE(shell.EchoOn());

    ASSERT_EQ(::kill(job, SIGTSTP), 0);
    EXPECT_TRUE(Within([&] { return StateOf(job) == 'T'; })) << "not stopped: " << StateOf(job);
    EXPECT_TRUE(shell.EchoOn()) << "stopped with the terminal left without echo";
    ASSERT_EQ(::kill(job, SIGCONT), 0);
    EXPECT_TRUE(Within([&] { return StateOf(job) != 'T' && !shell.EchoOn(); }))
        << "continued, and the password would show as it is typed";

    ASSERT_EQ(::kill(job, SIGTERM), 0);
    EXPECT_EQ(shell.Wait(), 128 + SIGTERM);
    EXPECT_TRUE(shell.EchoOn());
}

TEST_F(PasswordPrompt, AServersRealmInThePromptCannotActOnTheTerminal)
{
    // A realm the client answers (no C0 control character), but whose C1 CSI an
    // 8-bit terminal would act on.
    const std::string hostile =
        "Media \x9B"
        "31m\x9B"
        "2J";
    CannedServer server({"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: ZX8 realm=\"" + hostile +
                             "\", nonce=\"93422351220\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"});
    PtyChild program({"get", "http://127.0.0.1:" + std::to_string(server.port) + "/", "-u", "alice", "--prefs",
                      (folder / "preferences").string()});
    std::string shown = program.ReadUntil("Password: ");
    ASSERT_NE(shown.find("Password: "), std::string::npos) << shown;
    EXPECT_EQ(shown.find_first_of(std::string("\x1B\x07\x9B", 3)), std::string::npos) << shown;
    EXPECT_NE(shown.find("Media \\x9B31m\\x9B2J"), std::string::npos) << shown;
    EXPECT_TRUE(program.Type("pw\n"));
    shown = program.ReadUntil("ok");
    EXPECT_EQ(program.Wait(), 0) << shown;
    server.Join();
    ASSERT_EQ(server.requests.size(), 2u);
    EXPECT_NE(server.requests[1].find("\r\nAuthorization: ZX8 username=\"alice\""), std::string::npos);
}

}  // namespace
}  // namespace hostprog
