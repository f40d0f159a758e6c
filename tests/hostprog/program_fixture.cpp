/*
 * Sets up a folder per test and drives the program in it: AddUser and Get run it as a command with
 * the password on standard input. SendRaw, RawGet and HeaderOf bypass the program's client and
 * talk to a server over a plain socket, for requests and replies that a test wants to shape or
 * read itself.
 */
#include "program_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace hostprog {

void ProgramTest::SetUp()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "zx8-hostprog-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    store = folder / "users.db";
}

void ProgramTest::TearDown()
{
    // The error code overload does not throw on a failed removal, so cleaning up cannot fail the
    // test.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

void ProgramTest::AddUser(const std::string& name, const std::string& password)
{
    std::vector<std::string> args{"user", "add"};
    for (const std::string& a : StoreArgs()) args.push_back(a);
    args.push_back("--password-stdin");
    args.push_back(name);
    const Outcome added = RunHost(args, password + "\n");
    // The assertion leaves only this function; the calling test goes on.
    ASSERT_EQ(added.exitCode, 0) << added.err;
}

// Calls in one test share the preferences file in its folder, so what one run stores there the
// next can find.
Outcome ProgramTest::Get(int port, const std::string& path, const std::string& user, const std::string& password,
                         std::vector<std::string> extra)
{
    std::vector<std::string> args{"get",
                                  "http://127.0.0.1:" + std::to_string(port) + path,
                                  "--user",
                                  user,
                                  "--password-stdin",
                                  "--prefs",
                                  (folder / "preferences").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunHost(args, password + "\n");
}

RawResponse SendRaw(int port, const std::string& request)
{
    RawResponse response;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return response;
    // After 10 seconds of silence recv fails and the loop ends with what has arrived so far.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    std::string all;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) all.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    const size_t split = all.find("\r\n\r\n");
    response.head = all.substr(0, split);
    if (split != std::string::npos) response.body = all.substr(split + 4);
    // In "HTTP/1.1 401 Unauthorized" the code starts at offset 9; more than 12 characters means
    // that its three digits are there.
    if (all.rfind("HTTP/1.", 0) == 0 && all.size() > 12) response.status = std::atoi(all.c_str() + 9);
    return response;
}

// Asks for the connection to be closed because SendRaw reads until the server does so. Each line
// in headerLines must bring its own line end, as the blank line follows directly.
RawResponse RawGet(int port, const std::string& target, const std::string& headerLines)
{
    return SendRaw(port,
                   "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headerLines + "\r\n");
}

std::string HeaderOf(const RawResponse& response, const std::string& name)
{
    size_t at = 0;
    // Starting at the first line end passes over the status line.
    while ((at = response.head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        if (strncasecmp(response.head.c_str() + at, (name + ":").c_str(), name.size() + 1) == 0) {
            size_t start = at + name.size() + 1;
            while (start < response.head.size() && response.head[start] == ' ') ++start;
            // The last header has no line end left in head, and substr then takes the rest.
            return response.head.substr(start, response.head.find("\r\n", start) - start);
        }
    }
    return {};
}

}  // namespace hostprog
