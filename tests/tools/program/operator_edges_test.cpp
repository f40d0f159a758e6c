// serve --listen in the forms an operator writes, and get's options.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "program_fixture.h"

namespace hostprog {
namespace {

// Checks the edges of serve and get by exit code and by the words on standard error. In these
// tests 2 means bad arguments or an unusable --prefs path, and 6 an address that cannot be
// resolved or reached. The tests that need a server start one on the fixture's store, where SetUp
// has put alice; the others only run the program and look at how it refuses.
class EdgesTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        AddUser("alice", "alice's password");
    }
};

TEST_F(EdgesTest, ListenFormsThatCannotBeParsedAreBadArguments)
{
    // What is wrong differs: no port, no host, an open bracket, an IPv6 address without brackets,
    // a port by name. 65536 is one above the highest port, 65535.
    const char* forms[] = {"8080",      "127.0.0.1", "127.0.0.1:",      ":8080",          "[::1]",
                           "[::1:8080", "::1:8080",  "127.0.0.1:65536", "127.0.0.1:http", "[nonsense]:80"};
    for (const char* form : forms) {
        const Outcome o = RunHost({"serve", "--store", store.string(), "--realm", realm, "--listen", form});
        EXPECT_EQ(o.exitCode, 2) << form << ": " << o.err;
        EXPECT_NE(o.err.find("--listen"), std::string::npos) << o.err;
    }
    // This form parses, and .invalid is reserved never to resolve, so the run fails later, with 6
    // instead of 2.
    const Outcome unknown =
        RunHost({"serve", "--store", store.string(), "--realm", realm, "--listen", "no-such-host.invalid:8080"});
    EXPECT_EQ(unknown.exitCode, 6) << unknown.err;
}

TEST_F(EdgesTest, NamesAndIpv6AddressesAreListenedOn)
{
    for (const char* listen : {"localhost:0", "[::1]:0"}) {
        Server server(StoreArgs(), listen);
        // Only the port is cut off: the brackets stay, since a URL needs them around an IPv6
        // address too. The real port comes from the server, as 0 let the system choose.
        const std::string host = std::string(listen) == "[::1]:0" ? "[::1]" : "localhost";
        const Outcome got = RunHost({"get", "http://" + host + ":" + std::to_string(server.Port()) + "/", "--user",
                                     "alice", "--password-stdin", "--prefs", (folder / "prefs").string()},
                                    "alice's password\n");
        EXPECT_EQ(got.exitCode, 0) << listen << ": " << got.err << server.Log();
        EXPECT_EQ(server.Log().find("is not a loopback address"), std::string::npos) << listen << server.Log();
    }
}

TEST_F(EdgesTest, GetDoesNotMakeAPreferencesFolder)
{
    Server server(StoreArgs());
    const std::filesystem::path prefs = folder / "missing" / "prefs";
    const Outcome got = RunHost({"get", "http://127.0.0.1:" + std::to_string(server.Port()) + "/", "--user", "alice",
                                 "--password-stdin", "--prefs", prefs.string()},
                                "alice's password\n");
    EXPECT_EQ(got.exitCode, 2) << got.err;
    EXPECT_NE(got.err.find("does not exist"), std::string::npos) << got.err;
    // Looking for the parent is enough: had the file been written, the folder would be there too.
    EXPECT_FALSE(std::filesystem::exists(prefs.parent_path()));
}

TEST_F(EdgesTest, WithoutPrefsTheGuidGoesToTheDefaultFileOrLastsForTheRun)
{
    Server server(StoreArgs());
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
    // Run through env, which sets the variable for this one child and leaves the test's own
    // environment alone.
    auto get = [&](const std::filesystem::path& config) {
        return RunHost(
            {"XDG_CONFIG_HOME=" + config.string(), HostProgram(), "get", url, "--user", "alice", "--password-stdin"},
            "alice's password\n", 30, "env");
    };
    // The program's own folder under the configuration folder is made for it.
    const Outcome kept = get(folder / "config");
    EXPECT_EQ(kept.exitCode, 0) << kept.err;
    std::ifstream in(folder / "config" / "zx8-host" / "preferences");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().rfind("# zx8-host preferences\nRotuma=", 0), 0u) << text.str();
    // A default file that cannot be kept only warns.
    std::ofstream(folder / "plain-file") << "not a folder\n";
    // No folder can be made beneath a regular file. An unusable --prefs path ends the run with 2,
    // but here the user named no path, so the fetch still succeeds.
    const Outcome warned = get(folder / "plain-file");
    EXPECT_EQ(warned.exitCode, 0) << warned.err;
    EXPECT_NE(warned.err.find("warning: cannot"), std::string::npos) << warned.err;
    EXPECT_NE(warned.err.find("lasts for this run only"), std::string::npos) << warned.err;
}

TEST_F(EdgesTest, ConnectionFailuresAreCurlsOwnWords)
{
    // This counts on nothing listening on port 1 of the test machine.
    const Outcome refused = RunHost({"get", "http://127.0.0.1:1/", "--password-stdin"}, "x\n");
    EXPECT_EQ(refused.exitCode, 6);
    EXPECT_NE(refused.err.find("Failed to connect to 127.0.0.1 port 1"), std::string::npos) << refused.err;
    // A scheme other than HTTP is a bad argument, hence 2 and not the 6 of a failed connection.
    const Outcome bad = RunHost({"get", "ftp://127.0.0.1/", "--password-stdin"}, "x\n");
    EXPECT_EQ(bad.exitCode, 2) << bad.err;
}

}  // namespace
}  // namespace hostprog
