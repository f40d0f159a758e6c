// rtsp-serve --listen takes the forms serve takes, binds as serve binds and
// warns about leaving loopback exactly when serve would (cleartext there is asked for).

#include <gtest/gtest.h>

#include "rtsp_fixture.h"

namespace hostprog {
namespace {

class RtspListenTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        AddUser("alice", "alice's password");
    }
};

constexpr char kOffLoopback[] = "is not a loopback address";

TEST_F(RtspListenTest, NamesAndIpv6AddressesAreServedWithoutALoopbackWarning)
{
    for (const char* listen : {"[::1]:0", "localhost:0"}) {
        RtspServer server(StoreArgs(), listen);
        // A player on the address the server names is challenged, answers and decodes.
        Child player({"play", server.Url("/test"), "--user", "alice", "--password-stdin", "--frames", "2", "--prefs",
                      (folder / "preferences").string()},
                     "alice's password\n");
        EXPECT_EQ(player.Wait(), 0) << listen << ": " << player.Err() << server.Log();
        EXPECT_EQ(server.Log().find(kOffLoopback), std::string::npos) << listen << ": " << server.Log();
    }
    std::vector<std::string> cleartext = StoreArgs();
    cleartext.push_back("--allow-cleartext");
    RtspServer everywhere(cleartext, "0.0.0.0:0");
    EXPECT_NE(everywhere.Log().find("0.0.0.0:" + std::to_string(everywhere.Port()) + " " + kOffLoopback),
              std::string::npos)
        << everywhere.Log();
}

TEST_F(RtspListenTest, FormsThatCannotBeParsedAreBadArgumentsAndUnknownNamesNetworkErrors)
{
    const struct {
        const char* form;
        int exitCode;
    } cases[] = {{"8554", 2},  {"127.0.0.1:", 2},      {"::1:8554", 2},
                 {"[::1]", 2}, {"127.0.0.1:65536", 2}, {"no-such-host.invalid:8554", 6}};
    for (const auto& c : cases) {
        std::vector<std::string> args{"rtsp-serve", "--listen", c.form};
        for (const std::string& a : StoreArgs()) args.push_back(a);
        Child server(args, "");
        EXPECT_EQ(server.Wait(std::chrono::seconds(30)), c.exitCode) << c.form << ": " << server.Err();
        if (c.exitCode == 2) {
            EXPECT_NE(server.Err().find("--listen"), std::string::npos) << server.Err();
        }
    }
}

}  // namespace
}  // namespace hostprog
