// user check and user add --batch: passwords checked and added many at a time,
// never from an argument, through the plug-in's digests; a batch with any bad
// line adds nobody.

#include <gtest/gtest.h>

#include <fstream>

#include "program_fixture.h"

namespace hostprog {
namespace {

// Drives user add --batch and user check through the host program and compares the outcome with
// what user list prints. Good batches are read from a file and from standard input, then checked
// both by the command and by a login at a running server. Bad batches and clashing options must
// leave the list as it was, so the list after a refusal matters as much as the exit code. The
// store is kept from one command to the next within a test, so later steps build on earlier ones.
class UserBatchTest : public ProgramTest {
protected:
    Outcome Check(const std::string& name, const std::string& password)
    {
        return RunHost({"user", "check", "--store", store.string(), "--password-stdin", name}, password + "\n");
    }
    // The file name "-" makes the program read the batch from its input; with a real file name the
    // input is left empty.
    Outcome Batch(const std::string& file, const std::string& input = "")
    {
        std::vector<std::string> args{"user", "add"};
        for (const std::string& a : StoreArgs()) args.push_back(a);
        args.insert(args.end(), {"--batch", file});
        return RunHost(args, input);
    }
    std::string Listed() { return RunHost({"user", "list", "--store", store.string()}).out; }
};

TEST_F(UserBatchTest, ABatchAddsEveryUserAndCheckTellsRightFromWrong)
{
    // One blank line, one line ending in CR LF and one password with colons. A line is cut at its
    // first colon and loses its line ending, so the third becomes the name bob and the password
    // "pass:with:colons".
    std::ofstream(folder / "users.txt") << "alice:wonderland\n\nbob:pass:with:colons\r\ncarol:x\n";
    const Outcome added = Batch((folder / "users.txt").string());
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(Listed(), "alice\nbob\ncarol\n");
    const Outcome more = Batch("-", "dave:from stdin\n");
    ASSERT_EQ(more.exitCode, 0) << more.err;

    // Exit 0 is the right password, 3 a wrong one and 9 an unknown user. The pair bob and "pass"
    // would succeed if a password were cut at its own first colon.
    struct Case {
        const char* name;
        const char* password;
        int exitCode;
    } cases[] = {
        {"alice", "wonderland", 0}, {"bob", "pass:with:colons", 0}, {"carol", "x", 0},
        {"dave", "from stdin", 0},  {"alice", "Wonderland", 3},     {"bob", "pass", 3},
        {"erin", "x", 9},
    };
    for (const Case& c : cases) {
        const Outcome got = Check(c.name, c.password);
        EXPECT_EQ(got.exitCode, c.exitCode) << c.name << " " << c.password << ": " << got.err;
    }
    EXPECT_NE(Check("alice", "wonderland").out.find("is right"), std::string::npos);
    EXPECT_NE(Check("alice", "guess").err.find("wrong password for user alice"), std::string::npos);

    // The digests the batch stored are the ones the server verifies.
    Server server(StoreArgs());
    EXPECT_EQ(Get(server.Port(), "/", "bob", "pass:with:colons").exitCode, 0);
}

TEST_F(UserBatchTest, ABatchWithABadLineOrAKnownNameAddsNobody)
{
    AddUser("alice", "wonderland");
    // Where a row has a bad second line, its first line is a good one for bob. A batch that stored
    // users as it read them would leave bob behind. Malformed lines and names given twice end with
    // 2; an empty password, a known name and an empty batch end with 9.
    struct Case {
        const char* text;
        int exitCode;
        const char* message;
    } cases[] = {
        {"bob:pw\nno colon here\n", 2, "line 2: not a name:password line"},
        {"bob:pw\ncarol:\n", 9, "line 2: the password is empty"},
        {"bob:pw\nca\"rol:pw\n", 2, "line 2: the user name holds a double quote"},
        {"bob:pw\nbob:other\n", 2, "line 2: user bob comes twice"},
        {"bob:pw\nalice:pw\n", 9, "user alice exists already; nothing was added"},
        {"\n\n", 9, "no name:password line"},
    };
    for (const Case& c : cases) {
        std::ofstream(folder / "users.txt") << c.text;
        const Outcome got = Batch((folder / "users.txt").string());
        EXPECT_EQ(got.exitCode, c.exitCode) << c.message << ": " << got.err;
        EXPECT_NE(got.err.find(c.message), std::string::npos) << got.err;
        // Checked after each row, so bob left by one row is caught there and cannot colour the
        // next.
        EXPECT_EQ(Listed(), "alice\n") << c.message;
    }
}

TEST_F(UserBatchTest, OptionsThatDoNotApplyAreRefused)
{
    AddUser("alice", "wonderland");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--plugin", "/nope.so", "user", "list", "--store", store.string()}, "--plugin does not apply to user list"},
        {{"--plugin", "/nope.so", "user", "remove", "--store", store.string(), "alice"},
         "--plugin does not apply to user remove"},
        {{"user", "add", "--store", store.string(), "--realm", realm, "--batch", "-", "--password-stdin"}, "excludes"},
        {{"user", "add", "--store", store.string(), "--realm", realm, "--batch", "-", "bob"}, "excludes"},
    };
    for (const Case& c : cases) {
        // Every command is offered a valid line for bob. If a clash of options were overlooked and
        // the batch read, bob would show in the list at the end.
        const Outcome got = RunHost(c.args, "bob:pw\n");
        EXPECT_EQ(got.exitCode, 2) << c.message << ": " << got.err;
        EXPECT_NE(got.err.find(c.message), std::string::npos) << got.err;
    }
    EXPECT_EQ(Listed(), "alice\n");
}

}  // namespace
}  // namespace hostprog
