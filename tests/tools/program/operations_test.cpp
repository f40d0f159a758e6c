// Running serve as a service would: settings from a file (the command line wins,
// a wrong key is named with its line), the log as text or JSON lines with
// nothing secret in either, SIGHUP reading the file again, SIGTERM a clean stop.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "answers.h"
#include "program_fixture.h"

namespace hostprog {
namespace {

// Drives serve and the user commands through settings files and reads output and log to see what
// took effect. Settings builds the text, and Write puts it in the test's folder and returns the
// path for --config. The reload test writes the same file again while the server runs, sends the
// signal and waits in AwaitLog, because a signal gives no reply of its own. StoredDigest reads the
// user table directly, so that a test can search the log for the very value kept there.
class OperationsTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        AddUser("alice", "alice's password");
    }
    // The store and realm of the test, then the lines given.
    std::string Settings(const std::string& more = "") const
    {
        return "# zx8-host serve settings\nstore = \"" + store.string() + "\"\nrealm = \"" + realm + "\"\n" + more;
    }
    std::string Write(const std::string& text, const std::string& name = "serve.conf") const
    {
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before its path is handed out. Writing to a name that exists replaces the old content.
        std::ofstream(folder / name) << text;
        return (folder / name).string();
    }
    // Looks at the whole log every 20 ms for up to 10 seconds. A text logged earlier satisfies it
    // at once, so wait for one that has not appeared before.
    static bool AwaitLog(const Server& server, const std::string& text)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (server.Log().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // Opens the database read-only, so the look cannot create or change it. The result stays empty
    // when the database does not open or holds no such user; the caller has to check for that.
    std::string StoredDigest(const std::string& user) const
    {
        sqlite3* db = nullptr;
        std::string digest;
        if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* select = nullptr;
            sqlite3_prepare_v2(db, "SELECT digest FROM users WHERE name = ?1", -1, &select, nullptr);
            sqlite3_bind_text(select, 1, user.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(select) == SQLITE_ROW)
                digest = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
            // The column's text belongs to the statement, so it is copied into digest before the
            // statement is released.
            sqlite3_finalize(select);
        }
        // Called after a failed open too, since SQLite can hand out a handle even then and it has
        // to be released.
        sqlite3_close(db);
        return digest;
    }
};

// The newline that ends the text yields no empty last entry, so back() is the last message logged.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(OperationsTest, AFilesSettingsTakeEffectTheCommandLineWinsAndTheUserCommandsReadItToo)
{
    // The added lines also try the syntax: a comment line led by a semicolon, a value without
    // quotes, and a comment after a value.
    const std::string file = Write(Settings("; the log for a collector\nlog-format = json   # one object a line\n"));
    {
        Server fromFile({"--config", file});
        EXPECT_EQ(Get(fromFile.Port(), "/", "alice", "alice's password").exitCode, 0) << fromFile.Log();
        EXPECT_EQ(Get(fromFile.Port(), "/", "alice", "wrong").exitCode, 3);
        EXPECT_EQ(fromFile.Log().rfind("{\"time\":", 0), 0u) << fromFile.Log();
    }
    {
        Server overridden({"--config", file, "--log-format", "text"});
        EXPECT_EQ(Get(overridden.Port(), "/", "alice", "wrong").exitCode, 3);
        EXPECT_NE(overridden.Log().find("zx8-host serve: event=request protocol=http"), std::string::npos)
            << overridden.Log();
    }

    // The 90 comes from the command line, json from the file and root from neither, so the output
    // shows the merged settings: values in quotes, and an unset key as a comment line.
    const Outcome printed = RunHost({"serve", "--config", file, "--nonce-lifetime", "90", "--print-config"});
    ASSERT_EQ(printed.exitCode, 0) << printed.err;
    for (const std::string& line : {"realm = \"" + realm + "\"", std::string("nonce-lifetime = \"90\""),
                                    std::string("log-format = \"json\""), std::string("# root is not set")})
        EXPECT_NE(printed.out.find(line + "\n"), std::string::npos) << line << " in:\n" << printed.out;
    // What it prints is a settings file that gives the same settings.
    const Outcome again = RunHost({"serve", "--config", Write(printed.out, "printed.conf"), "--print-config"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, printed.out);

    // A server's file gives the user commands their store and realm; its other keys are passed over.
    const Outcome added = RunHost({"user", "add", "--config", file, "--password-stdin", "bob"}, "bob's password\n");
    EXPECT_EQ(added.exitCode, 0) << added.err;
    const Outcome listed = RunHost({"user", "list", "--config", file});
    // Both names are listed because bob was added to the store the file names, where SetUp had put
    // alice.
    EXPECT_EQ(listed.out, "alice\nbob\n") << listed.err;
}

TEST_F(OperationsTest, AFileThatIsWrongIsRefusedWithTheKeyAndItsLine)
{
    const struct {
        std::string line;
        std::string message;
    } cases[] = {
        {"colour = \"red\"", "line 4: unknown key \"colour\" (serve has no --colour)"},
        {"print-config = true", "line 4: unknown key \"print-config\""},
        {"listen", "line 4: not a setting (key = value)"},
        {"root = \"/srv", "line 4: the value of \"root\" is empty or its quotes do not close"},
        {"store = \"other.db\"", "line 4: \"store\" is set twice"},
    };
    for (const auto& c : cases) {
        // Port 0 leaves the choice of a port to the system, so a busy port cannot be the reason
        // for a failure.
        const Outcome o = RunHost({"serve", "--listen", "127.0.0.1:0", "--config", Write(Settings(c.line + "\n"))});
        EXPECT_EQ(o.exitCode, 2) << c.line << ": " << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << c.line << ": " << o.err;
        EXPECT_EQ(o.out, "") << c.line;  // it never started
    }
    // A user command passes over the keys that belong to serve, but a key that serve does not have
    // either is still an error, worded with the command's own name.
    const Outcome userCommand = RunHost({"user", "list", "--config", Write(Settings("colour = \"red\"\n"))});
    EXPECT_EQ(userCommand.exitCode, 2);
    EXPECT_NE(userCommand.err.find("line 4: unknown key \"colour\" (list has no --colour)"), std::string::npos)
        << userCommand.err;
    const Outcome missing = RunHost({"serve", "--config", (folder / "none.conf").string()});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("cannot read the settings file"), std::string::npos) << missing.err;
}

TEST_F(OperationsTest, ThePackagedExampleFileIsAccepted)
{
    // With --print-config the run prints the settings and ends instead of serving, so the packaged
    // file is checked without starting a server on its paths.
    const Outcome o = RunHost({"serve", "--config", ZX8_SOURCE_DIR "/packaging/example.conf", "--print-config"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find("store = \"/var/lib/zx8-host/users.db\"\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("realm = \"Media\"\n"), std::string::npos) << o.out;
}

TEST_F(OperationsTest, NeitherLogFormatHoldsAPasswordADigestOrAResponse)
{
    for (const std::string format : {"text", "json"}) {
        std::vector<std::string> args = StoreArgs();
        args.insert(args.end(), {"--log-format", format});
        Server server(args);
        // Each call makes a bare request of its own, so the right and the wrong answer are made
        // for different nonces.
        const auto challenge = [&] { return HeaderOf(RawGet(server.Port(), "/"), "WWW-Authenticate"); };
        const std::string right = AnswerChallenge(challenge(), "alice", "alice's password");
        const std::string wrong = AnswerChallenge(challenge(), "alice", "a wrong guess");
        EXPECT_EQ(RawGet(server.Port(), "/", "Authorization: " + right + "\r\n").status, 200);
        EXPECT_EQ(RawGet(server.Port(), "/", "Authorization: " + wrong + "\r\n").status, 401);
        // A name that would move the cursor and set the window title, were it written as sent.
        const std::string hostile = "ZX8 username=\"eve\x1b]0;owned\x07\", realm=\"" + realm + "\", response=\"0\"";
        EXPECT_EQ(RawGet(server.Port(), "/", "Authorization: " + hostile + "\r\n").status, 401);
        // Stopping first lets the server finish its log, so the searches for what must be absent
        // cover all of it.
        server.Stop();

        const std::string log = server.Log();
        const auto responseOf = [](const std::string& answer) {
            // 10 is the length of the search text, response=" with its quote; the value runs from
            // there to the next quote.
            const size_t at = answer.find("response=\"") + 10;
            return answer.substr(at, answer.find('"', at) - at);
        };
        for (const std::string& secret : {std::string("alice's password"), std::string("a wrong guess"),
                                          StoredDigest("alice"), responseOf(right), responseOf(wrong)}) {
            // An empty text is found in any log, so without this a digest that could not be read
            // would look like a leak.
            ASSERT_FALSE(secret.empty());
            EXPECT_EQ(log.find(secret), std::string::npos) << format << ": " << secret << " in\n" << log;
        }
        for (const std::string& line : Lines(log)) {
            // A line feed need not be in this set: Lines splits at it, so one smuggled in through
            // a name would start a line that fails the check of the beginning below.
            EXPECT_EQ(line.find_first_of("\x1b\x07\r"), std::string::npos) << format << ": " << line;
            if (format == "json")
                EXPECT_TRUE(line.rfind("{\"time\":", 0) == 0 && line.back() == '}') << line;
            else
                EXPECT_EQ(line.rfind("zx8-host serve: event=", 0), 0u) << line;
        }
        // Both formats carry the same fields in the same order; the text form puts quotes only
        // around the reason, which has spaces in it.
        const std::string refused =
            format == "json"
                ? R"("client":"127.0.0.1","method":"GET","path":"/","status":401,"user":"alice","verdict":"refused","reason":"failed login: the answer did not verify")"
                : R"(client=127.0.0.1 method=GET path=/ status=401 user=alice verdict=refused reason="failed login: the answer did not verify")";
        EXPECT_NE(log.find(refused), std::string::npos) << log;
        const std::string served = format == "json" ? R"("status":200,"user":"alice","verdict":"verified")"
                                                    : "status=200 user=alice verdict=verified";
        EXPECT_NE(log.find(served), std::string::npos) << log;
        // The control characters are written as \x1B and \x07. JSON then escapes the backslash
        // itself, so it stands twice there and once in the text form.
        const std::string escaped =
            format == "json" ? R"("user":"eve\\x1B]0;owned\\x07")" : R"(user=eve\x1B]0;owned\x07)";
        EXPECT_NE(log.find(escaped), std::string::npos) << log;
    }
}

TEST_F(OperationsTest, SighupReadsTheFileAgainAndSaysWhatItDidAndSigtermStillStopsCleanly)
{
    const std::string file = Write(Settings("log-format = text\n"));
    Server server({"--config", file});
    Write(Settings("log-format = json\nnonce-lifetime = 60\n"));
    ASSERT_EQ(::kill(server.Pid(), SIGHUP), 0);
    ASSERT_TRUE(AwaitLog(server, "SIGHUP: settings read again")) << server.Log();
    // Of the two changes only log-format reaches the running server; nonce-lifetime is named as
    // waiting for the next start. The note is itself in JSON, so the new format holds from this
    // line on.
    EXPECT_NE(server.Log().find("\"event\":\"note\",\"protocol\":\"http\",\"message\":\"SIGHUP: settings read again: "
                                "log-format = json; changed, applied at the next start: nonce-lifetime\"}"),
              std::string::npos)
        << server.Log();
    EXPECT_EQ(Get(server.Port(), "/", "alice", "wrong").exitCode, 3);
    EXPECT_TRUE(AwaitLog(server, "\"event\":\"request\"")) << server.Log();

    // A file gone wrong changes nothing, and the server goes on serving.
    Write(Settings("log-format = text\ncolour = \"red\"\n"));
    ASSERT_EQ(::kill(server.Pid(), SIGHUP), 0);
    ASSERT_TRUE(AwaitLog(server, "the settings stay as they were")) << server.Log();
    // The quotes around the key are logged as \x22, with the backslash doubled by JSON. That
    // doubling also shows that the log is still JSON, although the refused file asks for text.
    EXPECT_NE(server.Log().find("unknown key \\\\x22colour\\\\x22"), std::string::npos) << server.Log();
    EXPECT_EQ(Get(server.Port(), "/", "alice", "alice's password").exitCode, 0);
    EXPECT_EQ(server.Stop(), 0);
    const std::vector<std::string> lines = Lines(server.Log());
    ASSERT_FALSE(lines.empty());
    // The 1 is the nonce of the login that succeeded; the earlier one with the wrong password is
    // not counted.
    EXPECT_NE(lines.back().find("\"message\":\"stopped on SIGTERM; 1 answered nonces remembered\""), std::string::npos)
        << server.Log();
}

}  // namespace
}  // namespace hostprog
