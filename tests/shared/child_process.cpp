/*
 * Starts a program with posix_spawnp, its streams redirected by file actions that run in the
 * child, and reaps it with waitpid. The pid is the only state: positive while a child is still to
 * be reaped, -1 otherwise, which makes a second Wait or Stop, and the destructor after either,
 * harmless.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace zx8::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildSettings& settings)
{
    // args points into these strings, so the copy must stay unchanged until the spawn.
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (std::string& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    const std::string log = settings.log.empty() ? std::string("/dev/null") : settings.log.string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Must follow the opening of 1, whose file it shares.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!settings.workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, settings.workingFolder.c_str());
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        pid = -1;
        throw std::runtime_error("cannot run " + argv.front() + ": " + std::strerror(failed));
    }
}

ChildProcess::~ChildProcess() { Stop(); }

int ChildProcess::Wait()
{
    if (pid <= 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A reaped pid may be reused; forgetting it keeps Stop from signalling a stranger.
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ChildProcess::Stop(int signal)
{
    if (pid <= 0) return -1;
    ::kill(pid, signal);
    return Wait();
}

int RunToEnd(const std::vector<std::string>& argv, const ChildSettings& settings)
{
    return ChildProcess(argv, settings).Wait();
}

}  // namespace zx8::testing
