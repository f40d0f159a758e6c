// The store file as an operator meets it: private from the start, made once
// when several first users race, one "added" for one name, warnings for a file
// others can read, a clear word for a folder that is not there.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "program_fixture.h"

namespace hostprog {
namespace {

// Runs the host program's user and serve commands against a store file in the test's own folder,
// and judges them by exit code, by their text and by the modes of the files left behind. Two tests
// start eight adds from eight threads onto a store that does not exist yet, then list the users to
// see what was really kept. The other two loosen the store's mode by hand, or name a folder that
// was not made, and look for the warning or the refusal. Adds pass the password on standard input,
// so it does not appear among the arguments.
class StoreSafetyTest : public ProgramTest {
protected:
    Outcome Add(const std::string& name, const std::filesystem::path& file)
    {
        return RunHost({"user", "add", "--store", file.string(), "--realm", realm, "--password-stdin", name},
                       "a password\n");
    }
};

// Permission bits alone, the file type masked off. A failed stat gives 0, which is not 0600, so a
// file that vanished fails the comparison instead of passing it.
unsigned ModeOf(const std::filesystem::path& file)
{
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 ? (status.st_mode & 0777) : 0;
}

TEST_F(StoreSafetyTest, ParallelAddsOfOneNameOntoANewStoreGiveOneAddedAndAPrivateFile)
{
    // Under umask 022 a file created with 0666 ends up as 0644, so a result of 0600 has to come
    // from the program and not from a strict umask of whoever runs the tests. The umask belongs to
    // the whole process, so it is set before the threads start and put back after they have
    // joined.
    const mode_t old = ::umask(022);
    // Sized before the threads start: each one writes its own element and the vector does not
    // grow, so no lock is needed.
    std::vector<Outcome> outcomes(8);
    std::vector<std::thread> adds;
    for (size_t i = 0; i < outcomes.size(); ++i) adds.emplace_back([&, i] { outcomes[i] = Add("alice", store); });
    for (std::thread& t : adds) t.join();
    ::umask(old);
    int added = 0;
    for (const Outcome& o : outcomes) {
        if (o.exitCode == 0) {
            ++added;
            EXPECT_NE(o.out.find("added user alice"), std::string::npos) << o.out;
        } else {
            EXPECT_EQ(o.exitCode, 9) << o.err;
            EXPECT_NE(o.err.find("exists already"), std::string::npos) << o.err;
        }
    }
    EXPECT_EQ(added, 1);
    // Walks the whole folder, so a file left beside the store must be private too.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(ModeOf(entry.path()), 0600u) << entry.path();
    const Outcome list = RunHost({"user", "list", "--store", store.string()});
    EXPECT_EQ(list.out, "alice\n") << list.err;
}

TEST_F(StoreSafetyTest, ParallelFirstAddsOfDifferentNamesAllLand)
{
    std::vector<Outcome> outcomes(8);
    std::vector<std::thread> adds;
    for (size_t i = 0; i < outcomes.size(); ++i)
        adds.emplace_back([&, i] { outcomes[i] = Add("user" + std::to_string(i), store); });
    for (std::thread& t : adds) t.join();
    for (const Outcome& o : outcomes) EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(RunHost({"user", "list", "--store", store.string()}).out,
              "user0\nuser1\nuser2\nuser3\nuser4\nuser5\nuser6\nuser7\n");
}

TEST_F(StoreSafetyTest, AStoreOthersCanReadIsWarnedAbout)
{
    AddUser("alice", "pw");
    // The group alone is as much "others" as everyone.
    for (const char* mode : {"0644", "0640", "0660", "0604"}) {
        // Read as octal: "0640" becomes owner read and write, group read. The same text is then
        // looked for in the warning.
        std::filesystem::permissions(store, std::filesystem::perms(std::stoi(mode, nullptr, 8)));
        const Outcome listed = RunHost({"user", "list", "--store", store.string()});
        EXPECT_EQ(listed.exitCode, 0);
        EXPECT_NE(listed.err.find(std::string("open to others than its owner (mode ") + mode + ")"), std::string::npos)
            << listed.err;
    }
    // The loop leaves the store at its last mode, 0604, which is why the server's log is searched
    // for that one.
    Server server(StoreArgs());
    EXPECT_NE(server.Log().find("mode 0604"), std::string::npos) << server.Log();
}

TEST_F(StoreSafetyTest, AMissingFolderIsNamed)
{
    const std::filesystem::path nowhere = folder / "no such folder" / "users.db";
    const Outcome added = Add("alice", nowhere);
    EXPECT_EQ(added.exitCode, 5);
    EXPECT_NE(added.err.find("the folder " + (folder / "no such folder").string() + " of store file"),
              std::string::npos)
        << added.err;
    const Outcome served = RunHost({"serve", "--store", nowhere.string(), "--realm", realm, "--listen", "127.0.0.1:0"});
    EXPECT_EQ(served.exitCode, 5);
    EXPECT_NE(served.err.find("does not exist"), std::string::npos) << served.err;
    // Neither command may have created the folder on its way to refusing.
    EXPECT_FALSE(std::filesystem::exists(nowhere.parent_path()));
}

}  // namespace
}  // namespace hostprog
