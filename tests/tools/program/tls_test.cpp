// serve over HTTPS and get https://, with a throwaway authority made by openssl:
// a good certificate serves ZX8 inside TLS 1.3 or 1.2 only; an expired one, one
// for another name and one from another authority are refused by get with exit
// 15; a key that is not the certificate's stops serve at start with exit 16;
// SIGHUP takes new files for new handshakes while open connections go on; and
// off loopback cleartext must be asked for.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "canned_server.h"
#include "program_fixture.h"
#include "test_ca.h"

namespace hostprog {
namespace {

// Starts the host program's server with certificates from a throwaway authority and connects to it
// with the program's own get and with openssl s_client. The fixture adds one user before each
// test, so a fetch that fails does so over the certificate, the protocol or the password under
// test, not over an empty store. Bad files at start are tried by running serve to its end, because
// there it is expected to exit. The reload test swaps the contents of two fixed paths and signals
// the running server, so the order of copying, signalling and waiting matters there.
class TlsTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        AddUser("alice", "wonderland");
    }
    std::vector<std::string> TlsArgs(const Issued& issued) const
    {
        std::vector<std::string> args = StoreArgs();
        args.insert(args.end(), {"--tls-cert", issued.certificate.string(), "--tls-key", issued.key.string()});
        return args;
    }
    // The host goes into the URL and is therefore the name the certificate is checked against. The
    // extra options come last, and the password is handed over as one line on standard input.
    Outcome GetHttps(int port, const std::string& password, std::vector<std::string> extra,
                     const std::string& host = "localhost") const
    {
        std::vector<std::string> args{"get",
                                      "https://" + host + ":" + std::to_string(port) + "/",
                                      "--user",
                                      "alice",
                                      "--password-stdin",
                                      "--prefs",
                                      (folder / "preferences").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunHost(args, password + "\n");
    }
    // openssl s_client's report of a handshake: its output, empty when it failed.
    std::string Handshake(int port, const std::string& version, const std::filesystem::path& ca) const
    {
        // Without -verify_return_error s_client would go on after a failed verification, and a
        // certificate the authority did not issue would still look like a good handshake.
        const Outcome done = RunHost({"s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-servername",
                                      "localhost", "-CAfile", ca.string(), "-verify_return_error", version},
                                     "", 30, "openssl");
        // Any failure becomes the empty string, so a caller can compare with "" for a refused
        // version, and a search for a name or version in a failed handshake finds nothing.
        return done.exitCode == 0 ? done.out : std::string();
    }
};

TEST_F(TlsTest, AGoodCertificateCarriesZx8OverTls13And12Only)
{
    const TestCa ca(folder, "ca");
    Server server(TlsArgs(ca.Issue("good")));
    // The log writes a double quote inside a value as the four characters \x22, so the search has
    // to hold that escaped form.
    EXPECT_NE(server.Log().find("certificate \\x22CN=localhost,O=good\\x22"), std::string::npos) << server.Log();

    const Outcome fetched = GetHttps(server.Port(), "wonderland", {"--cacert", ca.Certificate().string()});
    EXPECT_EQ(fetched.exitCode, 0) << fetched.err << server.Log();
    EXPECT_EQ(fetched.out, "Hello, alice. You are authenticated in realm Test Realm.\n");
    // By the IP address the certificate names as well.
    const Outcome byAddress =
        GetHttps(server.Port(), "wonderland", {"--cacert", ca.Certificate().string()}, "127.0.0.1");
    EXPECT_EQ(byAddress.exitCode, 0) << byAddress.err;
    // The certificate is good here and the password is wrong: exit 3 keeps a refused login apart
    // from the 15 that a refused certificate gives.
    const Outcome wrong = GetHttps(server.Port(), "guess", {"--cacert", ca.Certificate().string()});
    EXPECT_EQ(wrong.exitCode, 3) << wrong.err;

    const std::string tls13 = Handshake(server.Port(), "-tls1_3", ca.Certificate());
    EXPECT_NE(tls13.find("TLSv1.3"), std::string::npos) << tls13;
    const std::string tls12 = Handshake(server.Port(), "-tls1_2", ca.Certificate());
    EXPECT_NE(tls12.find("TLSv1.2"), std::string::npos) << tls12;
    // TLS 1.2 cipher names carry the key exchange, so this asks for ephemeral keys. TLS 1.3 names
    // do not, which is why the check is made on this handshake.
    EXPECT_NE(tls12.find("ECDHE"), std::string::npos) << tls12;
    EXPECT_EQ(Handshake(server.Port(), "-tls1_1", ca.Certificate()), "");
}

TEST_F(TlsTest, GetRefusesCertificatesItCannotTrustWithItsOwnExitCode)
{
    const TestCa ca(folder, "ca");
    const TestCa stranger(folder, "stranger");
    // Each row spoils one thing: the dates, the name, or the authority that get is told to trust.
    // The reason is a word that must show in the error, so a refusal on other grounds does not
    // pass for the expected one.
    const struct {
        const char* label;
        Issued issued;
        std::string cacert;
        const char* reason;  // curl's words
    } cases[] = {
        {"expired", ca.Issue("expired", "DNS:localhost,IP:127.0.0.1", -1), ca.Certificate().string(), "expired"},
        {"another name", ca.Issue("elsewhere", "DNS:media.example"), ca.Certificate().string(), "localhost"},
        {"another authority", stranger.Issue("stranger"), ca.Certificate().string(), "issuer"},
        {"the system's store only", ca.Issue("unknown"), "", "issuer"},
    };
    for (const auto& c : cases) {
        Server server(TlsArgs(c.issued));
        std::vector<std::string> extra;
        // The row with no authority file leaves --cacert out altogether, so get is left with its
        // default trust, which does not know the test's authority.
        if (!c.cacert.empty()) extra = {"--cacert", c.cacert};
        const Outcome refused = GetHttps(server.Port(), "wonderland", extra);
        EXPECT_EQ(refused.exitCode, 15) << c.label << ": " << refused.err;
        EXPECT_NE(refused.err.find(c.reason), std::string::npos) << c.label << ": " << refused.err;
        EXPECT_EQ(refused.out, "") << c.label;
        // Nothing was sent: no request reached the server.
        EXPECT_EQ(server.Log().find("method=GET"), std::string::npos) << c.label << ": " << server.Log();
    }
    // An expired certificate is served (a reload can replace it) but said loudly.
    Server expired(TlsArgs(ca.Issue("late", "DNS:localhost", -1)));
    EXPECT_NE(expired.Log().find("EXPIRED"), std::string::npos) << expired.Log();

    // -k takes any of them, and says so even with -s.
    Server server(TlsArgs(stranger.Issue("anyway")));
    // The certificate comes from the other authority and no --cacert is given, so exit 0 can be
    // reached through -k alone.
    const Outcome insecure = GetHttps(server.Port(), "wonderland", {"-k", "-s"});
    EXPECT_EQ(insecure.exitCode, 0) << insecure.err;
    EXPECT_NE(insecure.err.find("WARNING: --insecure"), std::string::npos) << insecure.err;
}

TEST_F(TlsTest, GetHttpOfAnHttpsServerIsToldToUseHttps)
{
    const TestCa ca(folder, "ca");
    Server server(TlsArgs(ca.Issue("good")));
    const Outcome mistaken = Get(server.Port(), "/", "alice", "wonderland");
    EXPECT_EQ(mistaken.exitCode, 7) << mistaken.err;
    EXPECT_NE(mistaken.err.find("answered with TLS, not HTTP in clear: use https://"), std::string::npos)
        << mistaken.err;
    // An empty reply from a cleartext server stays curl's.
    CannedServer closing({""});
    const Outcome closed = Get(closing.port, "/", "alice", "wonderland");
    EXPECT_EQ(closed.exitCode, 6) << closed.err;
    EXPECT_NE(closed.err.find("Empty reply from server"), std::string::npos) << closed.err;
}

TEST_F(TlsTest, ServeRefusesTlsFilesItCannotUseAtStart)
{
    const TestCa ca(folder, "ca");
    const Issued one = ca.Issue("one");
    const Issued two = ca.Issue("two");
    // This file can be read but holds no PEM, while none.pem is not created at all, so the table
    // tells a file that cannot be parsed from one that cannot be read.
    std::ofstream(folder / "junk.pem") << "not a certificate\n";
    // The first row pairs two files that are each valid on their own and wrong only together, so
    // the key has to be compared with the certificate and not merely parsed.
    const struct {
        const char* label;
        std::vector<std::string> tls;
        const char* message;
    } cases[] = {
        {"key of another certificate",
         {"--tls-cert", one.certificate.string(), "--tls-key", two.key.string()},
         "is not the key of the certificate"},
        {"missing certificate",
         {"--tls-cert", (folder / "none.pem").string(), "--tls-key", one.key.string()},
         "cannot read it"},
        {"not PEM",
         {"--tls-cert", (folder / "junk.pem").string(), "--tls-key", one.key.string()},
         "not a PEM certificate"},
        {"certificate as key",
         {"--tls-cert", one.certificate.string(), "--tls-key", one.certificate.string()},
         "not a PEM private key"},
        {"no key", {"--tls-cert", one.certificate.string()}, "--tls-cert needs --tls-key"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"serve", "--listen", "127.0.0.1:0"};
        for (const std::string& a : StoreArgs()) args.push_back(a);
        args.insert(args.end(), c.tls.begin(), c.tls.end());
        // Run to its end and not as a Server, since a refusal at start means there is no port to
        // wait for.
        const Outcome refused = RunHost(args);
        EXPECT_EQ(refused.exitCode, 16) << c.label << ": " << refused.err;
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << c.label << ": " << refused.err;
        EXPECT_EQ(refused.out, "") << c.label;
    }
}

// Waits until the text shows in the file; false after ten seconds.
bool AwaitText(const std::filesystem::path& file, const std::string& text)
{
    // 200 rounds of 50 ms make the ten seconds. The file is opened and read from its beginning in
    // each round, so text that arrived in several writes is still found whole.
    for (int i = 0; i < 200; ++i) {
        std::ifstream in(file);
        std::stringstream all;
        all << in.rdbuf();
        if (all.str().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST_F(TlsTest, SighupTakesNewFilesForNewHandshakesAndKeepsOpenConnections)
{
    const TestCa ca(folder, "ca");
    const Issued first = ca.Issue("first");
    // The server is given these two paths once. A reload reads the same paths again, so the test
    // changes what lies under them and leaves the first issued files untouched.
    const Issued served{folder / "served.pem", folder / "served.key"};
    std::filesystem::copy_file(first.certificate, served.certificate);
    std::filesystem::copy_file(first.key, served.key);
    Server server(TlsArgs(served));
    // openssl prints the subject as "O = first" with spaces, while the server's log writes
    // "O=first". The two searches in this test differ for that reason.
    EXPECT_NE(Handshake(server.Port(), "-tls1_3", ca.Certificate()).find("O = first"), std::string::npos);

    // A connection opened on the first certificate, still open across the reload.
    int input[2];
    // Close-on-exec keeps both ends of the pipe out of the other programs started during the test.
    // A stray copy of the write end would keep the client's input open after the test has closed
    // its own.
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    const std::filesystem::path kept = folder / "kept.out";
    const int keptFd = ::open(kept.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // The pipe is the client's input and kept.out takes both its output and its errors, so the
    // certificate report and the later HTTP reply land in one file. With -quiet, s_client also
    // does not take typed lines for its own commands.
    const pid_t client = SpawnChild({"s_client", "-quiet", "-connect", "127.0.0.1:" + std::to_string(server.Port()),
                                     "-CAfile", ca.Certificate().string(), "-verify_return_error"},
                                    input[0], keptFd, keptFd, "openssl");
    ::close(input[0]);
    ::close(keptFd);
    // The handshake must be over before the files change. Otherwise this connection might be made
    // on the second certificate and would prove nothing about open ones.
    ASSERT_TRUE(AwaitText(kept, "O = first")) << server.Log();

    // A reload that fails keeps what is served.
    std::ofstream(served.certificate, std::ios::trunc) << "garbage\n";
    ::kill(server.Pid(), SIGHUP);
    // Waits at most 100 times 50 ms, five seconds, because the signal returns before the server
    // has acted on it. Running out of time is not reported here: the checks that follow fail and
    // show the log.
    for (int i = 0; i < 100 && server.Log().find("certificate in use is kept") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(server.Log().find("not a PEM certificate"), std::string::npos) << server.Log();
    // A new handshake after the failed reload still gets the first certificate, so the garbage
    // file did not disturb what is in memory.
    EXPECT_NE(Handshake(server.Port(), "-tls1_3", ca.Certificate()).find("O = first"), std::string::npos);

    const Issued second = ca.Issue("second");
    // Certificate and key are both replaced before the signal. A reload between the two copies
    // would meet the second certificate with the first key, the pairing that serve refuses at
    // start. The overwrite option is needed because copy_file fails on an existing target.
    std::filesystem::copy_file(second.certificate, served.certificate,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(second.key, served.key, std::filesystem::copy_options::overwrite_existing);
    ::kill(server.Pid(), SIGHUP);
    // The first certificate's log line says O=first, so finding O=second can come from this reload
    // alone.
    for (int i = 0; i < 100 && server.Log().find("certificate \\x22CN=localhost,O=second") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(server.Log().find("certificate \\x22CN=localhost,O=second"), std::string::npos) << server.Log();
    EXPECT_NE(Handshake(server.Port(), "-tls1_3", ca.Certificate()).find("O = second"), std::string::npos);

    const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
    // Goes down the pipe to the client started before both reloads, and so over the connection
    // made with the first certificate.
    ASSERT_EQ(::write(input[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
    // The request carries no credentials, so 401 is the right answer, and it shows that the old
    // connection still reaches a working server.
    EXPECT_TRUE(AwaitText(kept, "HTTP/1.1 401")) << server.Log();
    ::close(input[1]);
    ::kill(client, SIGTERM);
    ::waitpid(client, nullptr, 0);
}

TEST_F(TlsTest, OffLoopbackCleartextMustBeAskedForAndIsWarnedAbout)
{
    std::vector<std::string> args{"serve", "--listen", "0.0.0.0:0"};
    for (const std::string& a : StoreArgs()) args.push_back(a);
    const Outcome refused = RunHost(args);
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_NE(refused.err.find("does not encrypt"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--allow-cleartext"), std::string::npos) << refused.err;

    std::vector<std::string> allowed = StoreArgs();
    allowed.push_back("--allow-cleartext");
    Server cleartext(allowed, "0.0.0.0:0");
    // The server was asked for port 0 and the system chose one. The warning has to name the chosen
    // port.
    EXPECT_NE(cleartext.Log().find("event=warning protocol=http message=\"0.0.0.0:" + std::to_string(cleartext.Port()) +
                                   " is not a loopback"),
              std::string::npos)
        << cleartext.Log();

    const TestCa ca(folder, "ca");
    Server encrypted(TlsArgs(ca.Issue("good")), "0.0.0.0:0");
    // Same address, now with TLS and without --allow-cleartext: the server starts and has nothing
    // to warn about.
    EXPECT_EQ(encrypted.Log().find("not a loopback"), std::string::npos) << encrypted.Log();
    const Outcome fetched = GetHttps(encrypted.Port(), "wonderland", {"--cacert", ca.Certificate().string()});
    EXPECT_EQ(fetched.exitCode, 0) << fetched.err;
}

}  // namespace
}  // namespace hostprog
