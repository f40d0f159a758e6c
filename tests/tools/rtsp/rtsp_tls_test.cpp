// rtsp-serve over RTSPS and play rtsps://, with a throwaway authority made by
// openssl: ZX8 inside TLS end to end; a certificate that is expired, for another
// name or from another authority is refused by play with exit 15 and the check
// that failed; the same unusable files stop rtsp-serve as they stop serve; and
// SIGHUP hands new handshakes the new certificate.

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "canned_server.h"
#include "rtsp_fixture.h"
#include "test_ca.h"

namespace hostprog {
namespace {

// The tests drive the server from outside. Each one issues a certificate from a TestCa under
// folder, starts an RtspServer on the arguments TlsArgs builds, then connects with Play, which
// runs the play command as a child process, or with Presented, which runs openssl's own client.
// Results are judged by exit code, output text and server log. SetUp has to add alice first,
// because Play logs in under that name.
class RtspTlsTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        AddUser("alice", "alice's password");
    }
    // Only the paths go to the server, so the files behind them can be replaced while it runs; the
    // SIGHUP test depends on that.
    std::vector<std::string> TlsArgs(const Issued& issued) const
    {
        std::vector<std::string> args = StoreArgs();
        args.insert(args.end(), {"--tls-cert", issued.certificate.string(), "--tls-key", issued.key.string()});
        return args;
    }
    // The password goes in on standard input as one line, so it never appears among the process
    // arguments. Wait comes before Out and Err, so both are read once the player has ended.
    Outcome Play(const std::string& url, const std::string& password, std::vector<std::string> extra) const
    {
        std::vector<std::string> args{"play",
                                      url,
                                      "--user",
                                      "alice",
                                      "--password-stdin",
                                      "--frames",
                                      "3",
                                      "--prefs",
                                      (folder / "preferences").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        Child player(args, password + "\n");
        const int code = player.Wait();
        return {code, player.Out(), player.Err()};
    }
    // Gives back what openssl printed, or an empty string if it failed, so a search for any
    // expected text then finds nothing and the caller's check fails. Without -verify_return_error,
    // s_client would carry on after a verification error.
    static std::string Presented(int port, const std::filesystem::path& ca)
    {
        const Outcome done = RunHost({"s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-CAfile",
                                      ca.string(), "-verify_return_error", "-tls1_3"},
                                     "", 30, "openssl");
        return done.exitCode == 0 ? done.out : std::string();
    }
};

TEST_F(RtspTlsTest, Zx8PlaysInsideTlsAndAWrongPasswordIsStillRefused)
{
    const TestCa ca(folder, "ca");
    RtspServer server(TlsArgs(ca.Issue("good")));
    ASSERT_EQ(server.Url("/test").rfind("rtsps://", 0), 0u) << server.Url("/test");

    const Outcome played = Play(server.Url("/test"), "alice's password", {"--cacert", ca.Certificate().string()});
    EXPECT_EQ(played.exitCode, 0) << played.err << server.Log();
    EXPECT_NE(played.out.find("3 frames of 320x240"), std::string::npos) << played.out;
    EXPECT_NE(server.Log().find("status=200 user=alice verdict=verified"), std::string::npos) << server.Log();
    // The authority is the same as in the run above, so the handshake succeeds and exit 3 comes
    // from the login, not from the certificate.
    const Outcome wrong = Play(server.Url("/test"), "guess", {"--cacert", ca.Certificate().string()});
    EXPECT_EQ(wrong.exitCode, 3) << wrong.err;
    EXPECT_NE(Presented(server.Port(), ca.Certificate()).find("TLSv1.3"), std::string::npos);
}

TEST_F(RtspTlsTest, PlayRefusesCertificatesItCannotTrustAndSaysWhy)
{
    const TestCa ca(folder, "ca");
    const TestCa stranger(folder, "stranger");
    // Each row leaves one cause for refusal. The stranger's certificate is checked against ca,
    // while the last row's comes from ca itself but is played without --cacert.
    const struct {
        const char* label;
        Issued issued;
        bool cacert;
        const char* reason;
    } cases[] = {
        {"expired", ca.Issue("expired", "DNS:localhost,IP:127.0.0.1", -1), true, "it has expired"},
        {"another name", ca.Issue("elsewhere", "DNS:media.example"), true, "not for the host name asked for"},
        {"another authority", stranger.Issue("stranger"), true, "not from a trusted certificate authority"},
        {"the system's store only", ca.Issue("unknown"), false, "not from a trusted certificate authority"},
    };
    for (const auto& c : cases) {
        // A new server for each row keeps the log check below to this row's connection.
        RtspServer server(TlsArgs(c.issued));
        std::vector<std::string> extra;
        if (c.cacert) extra = {"--cacert", ca.Certificate().string()};
        const Outcome refused = Play(server.Url("/test"), "alice's password", extra);
        EXPECT_EQ(refused.exitCode, 15) << c.label << ": " << refused.err;
        EXPECT_NE(refused.err.find(c.reason), std::string::npos) << c.label << ": " << refused.err;
        // No DESCRIBE in the log means the player gave up during the handshake, before it sent a
        // request.
        EXPECT_EQ(server.Log().find("DESCRIBE"), std::string::npos) << c.label << ": " << server.Log();
    }
}

TEST_F(RtspTlsTest, PlayRtspOfAnRtspsServerIsToldToUseRtsps)
{
    const TestCa ca(folder, "ca");
    RtspServer server(TlsArgs(ca.Issue("good")));
    const std::string cleartext = "rtsp" + server.Url("/test").substr(5);
    const Outcome mistaken = Play(cleartext, "alice's password", {});
    EXPECT_EQ(mistaken.exitCode, 7) << mistaken.err;
    EXPECT_NE(mistaken.err.find("answered with TLS, not RTSP in clear: use rtsps://"), std::string::npos)
        << mistaken.err;
    // A cleartext server that closes at once is not taken for one that speaks TLS.
    CannedServer closing({""});
    const Outcome closed = Play("rtsp://127.0.0.1:" + std::to_string(closing.port) + "/test", "x", {});
    EXPECT_EQ(closed.exitCode, 6) << closed.err;
    EXPECT_NE(closed.err.find("the server closed the connection"), std::string::npos) << closed.err;
}

TEST_F(RtspTlsTest, UnusableFilesStopTheServerAndSighupPresentsNewOnes)
{
    const TestCa ca(folder, "ca");
    // Both come from one authority, so the same ca file verifies the server before and after the
    // swap, and only the O field tells them apart.
    const Issued one = ca.Issue("one");
    const Issued two = ca.Issue("two");
    std::vector<std::string> mismatched{"rtsp-serve", "--listen", "127.0.0.1:0"};
    for (const std::string& a : StoreArgs()) mismatched.push_back(a);
    mismatched.insert(mismatched.end(), {"--tls-cert", one.certificate.string(), "--tls-key", two.key.string()});
    const Outcome refused = RunHost(mismatched);
    EXPECT_EQ(refused.exitCode, 16) << refused.err;
    EXPECT_NE(refused.err.find("is not the key of the certificate"), std::string::npos) << refused.err;

    const Issued served{folder / "served.pem", folder / "served.key"};
    std::filesystem::copy_file(one.certificate, served.certificate);
    std::filesystem::copy_file(one.key, served.key);
    RtspServer server(TlsArgs(served));
    EXPECT_NE(Presented(server.Port(), ca.Certificate()).find("O = one"), std::string::npos);
    // Both files are replaced before the signal; a reload between the two copies would meet a
    // certificate and key that don't match, the pair refused above.
    std::filesystem::copy_file(two.certificate, served.certificate, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(two.key, served.key, std::filesystem::copy_options::overwrite_existing);
    ::kill(server.Pid(), SIGHUP);
    // kill returns without waiting for the reload, so the log line must appear before the next
    // handshake, which could otherwise still get the old certificate. The log spells the double
    // quote as \x22, hence the doubled backslash.
    EXPECT_TRUE(server.AwaitLog("certificate \\x22CN=localhost,O=two", std::chrono::seconds(10))) << server.Log();
    EXPECT_NE(Presented(server.Port(), ca.Certificate()).find("O = two"), std::string::npos);
    const Outcome played = Play(server.Url("/test"), "alice's password", {"--cacert", ca.Certificate().string()});
    EXPECT_EQ(played.exitCode, 0) << played.err << server.Log();
}

}  // namespace
}  // namespace hostprog
