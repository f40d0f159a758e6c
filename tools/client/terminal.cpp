#include "tools/client/terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <iterator>

#include "host/byte_buffer.h"
#include "tools/client/secret_memory.h"

namespace zx8tool {

namespace {

// The terminal's settings from before echo was turned off, and while it is off:
// put back whenever a signal ends or stops the program at the prompt.
int echoFd = -1;
termios savedSettings{};
termios hiddenSettings{};

// Every signal whose default action ends the program or stops it, and that a
// user or their terminal sends while a password is typed.
constexpr int kPromptSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU};

void OnPromptSignal(int signal)
{
    const int savedErrno = errno;
    if (echoFd >= 0) ::tcsetattr(echoFd, TCSAFLUSH, &savedSettings);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    struct sigaction mine {};
    ::sigaction(signal, &fallback, &mine);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signal);
    ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
    ::raise(signal);  // ends the program, or stops it until it is continued
    // Continued after a stop: the handler back, and echo off again.
    ::sigaction(signal, &mine, nullptr);
    if (echoFd >= 0) ::tcsetattr(echoFd, TCSAFLUSH, &hiddenSettings);
    errno = savedErrno;
}

// The handlers for the time of one prompt; the earlier ones back on destruction.
class PromptSignals {
public:
    PromptSignals()
    {
        struct sigaction action {};
        action.sa_handler = OnPromptSignal;
        sigemptyset(&action.sa_mask);
        for (int signal : kPromptSignals) sigaddset(&action.sa_mask, signal);
        for (size_t i = 0; i < std::size(kPromptSignals); ++i) ::sigaction(kPromptSignals[i], &action, &earlier[i]);
    }
    ~PromptSignals()
    {
        for (size_t i = 0; i < std::size(kPromptSignals); ++i) ::sigaction(kPromptSignals[i], &earlier[i], nullptr);
    }
    PromptSignals(const PromptSignals&) = delete;
    PromptSignals& operator=(const PromptSignals&) = delete;

private:
    struct sigaction earlier[std::size(kPromptSignals)]{};
};

class Terminal {
public:
    Terminal() : fd(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)) {}
    ~Terminal()
    {
        if (fd >= 0) ::close(fd);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool Open() const { return fd >= 0; }
    void Write(const std::string& text) const
    {
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    std::optional<std::string> ReadLine(std::string line = {}, size_t longest = std::string::npos) const
    {
        return ReadLineFrom(fd, std::move(line), longest);
    }
    int Fd() const { return fd; }

private:
    int fd;
};

}  // namespace

std::optional<std::string> ReadLineFrom(int fd, std::string line, size_t longest)
{
    // Byte by byte, straight into the caller's buffer: no stream buffer keeps a
    // copy, and a buffer with room for `longest` is never grown, so never copied.
    char c;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            zx8::host::WipeString(line);
            return std::nullopt;
        }
        if (c == '\n') break;
        if (line.size() < longest) line.push_back(c);  // the rest of an over-long line is dropped
    }
    if (!line.empty() && line.back() == '\r') {
        line.back() = 0;
        line.pop_back();
    }
    return line;
}

bool HaveTerminal() { return Terminal().Open(); }

void TellTerminal(const std::string& text)
{
    Terminal terminal;
    if (terminal.Open()) {
        terminal.Write(text + "\n");
    } else {
        std::cerr << text << "\n";
    }
}

std::optional<std::string> AskLine(const std::string& prompt)
{
    Terminal terminal;
    if (!terminal.Open()) return std::nullopt;
    terminal.Write(prompt);
    return terminal.ReadLine();
}

std::optional<std::string> AskSecret(const std::string& prompt)
{
    Terminal terminal;
    if (!terminal.Open()) return std::nullopt;
    termios settings{};
    const bool canHide = ::tcgetattr(terminal.Fd(), &settings) == 0;
    if (!canHide) return std::nullopt;  // no way to keep the password off the screen
    savedSettings = settings;
    settings.c_lflag &= static_cast<tcflag_t>(~ECHO);
    settings.c_lflag |= ECHONL;
    hiddenSettings = settings;
    std::optional<std::string> line;
    {
        echoFd = terminal.Fd();
        const PromptSignals signals;
        ::tcsetattr(terminal.Fd(), TCSAFLUSH, &hiddenSettings);
        terminal.Write(prompt);
        KeepSecretsOutOfCoreDumps();
        line = terminal.ReadLine(SecretBuffer(), kSecretRoom - 1);
        ::tcsetattr(terminal.Fd(), TCSAFLUSH, &savedSettings);
        echoFd = -1;
    }
    return line;
}

std::optional<std::string> ReadStdinLine()
{
    KeepSecretsOutOfCoreDumps();
    return ReadLineFrom(STDIN_FILENO, SecretBuffer(), kSecretRoom - 1);
}

}  // namespace zx8tool
