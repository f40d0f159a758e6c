// Reading a password: one buffer of a fixed room, filled byte by byte from the
// descriptor and never grown (a grown buffer leaves a copy behind in the heap),
// the line end dropped, the rest of an over-long line read and dropped.

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "tools/client/secret_memory.h"
#include "tools/client/terminal.h"

namespace zx8tool {
namespace {

// The text written into a pipe, then the pipe's read end (its write end closed).
int PipeOf(const std::string& text)
{
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const bool written = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fds[1]);
    if (!written) {
        ::close(fds[0]);
        return -1;
    }
    return fds[0];
}

TEST(PasswordReading, ALineGoesIntoTheOneBufferItWasGiven)
{
    struct Case {
        const char* what;
        std::string input;
        std::optional<std::string> line;
    } cases[] = {
        {"a line", "wonderland\nnext\n", "wonderland"},
        {"CR LF", "wonderland\r\n", "wonderland"},
        {"no line end", "wonderland", std::nullopt},
        {"nothing", "", std::nullopt},
        {"an empty line", "\n", ""},
        {"the room's length", std::string(kSecretRoom - 1, 'p') + "\n", std::string(kSecretRoom - 1, 'p')},
        {"longer than the room", std::string(kSecretRoom + 100, 'p') + "\n", std::string(kSecretRoom - 1, 'p')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = PipeOf(c.input);
        ASSERT_GE(fd, 0);
        std::string buffer = SecretBuffer();
        ASSERT_GE(buffer.capacity(), kSecretRoom);
        const char* const area = buffer.data();
        const std::optional<std::string> line = ReadLineFrom(fd, std::move(buffer), kSecretRoom - 1);
        ::close(fd);
        EXPECT_EQ(line, c.line);
        if (line) {
            EXPECT_EQ(line->data(), area);  // the same buffer, never grown into another
        }
    }
}

}  // namespace
}  // namespace zx8tool
