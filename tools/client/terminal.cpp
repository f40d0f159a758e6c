#include "tools/client/terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "host/byte_buffer.h"
#include "tools/client/secret_memory.h"

namespace zx8tool {

namespace {

// The terminal's settings while echo is off, put back if the user interrupts.
int echoFd = -1;
termios savedSettings{};

void RestoreAndDie(int signal)
{
    if (echoFd >= 0) ::tcsetattr(echoFd, TCSAFLUSH, &savedSettings);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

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
    echoFd = terminal.Fd();
    auto oldInt = std::signal(SIGINT, RestoreAndDie);
    auto oldTerm = std::signal(SIGTERM, RestoreAndDie);
    settings.c_lflag &= static_cast<tcflag_t>(~ECHO);
    settings.c_lflag |= ECHONL;
    ::tcsetattr(terminal.Fd(), TCSAFLUSH, &settings);
    terminal.Write(prompt);
    KeepSecretsOutOfCoreDumps();
    std::optional<std::string> line = terminal.ReadLine(SecretBuffer(), kSecretRoom - 1);
    ::tcsetattr(terminal.Fd(), TCSAFLUSH, &savedSettings);
    echoFd = -1;
    std::signal(SIGINT, oldInt);
    std::signal(SIGTERM, oldTerm);
    return line;
}

std::optional<std::string> ReadStdinLine()
{
    KeepSecretsOutOfCoreDumps();
    return ReadLineFrom(STDIN_FILENO, SecretBuffer(), kSecretRoom - 1);
}

}  // namespace zx8tool
