// What the store file holds after `user add`: the name and the stored digest,
// and no form of the password.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "answer_client.h"
#include "program_fixture.h"

namespace hostprog {
namespace {

// Looks at a store file in two ways: Rows reads it through SQL, as a set of values, and
// FolderBytes reads the raw bytes, where text can linger that no query returns any more. Hex and
// Base64 produce encoded forms of the password to search those bytes for. The tests change the
// store only through zx8-host commands and compute the expected digests themselves.
std::string Hex(const std::string& text, bool upper)
{
    std::string hex;
    // Taken as unsigned char because a negative char would be widened to eight hex digits, of
    // which the buffer keeps only the first two. 'C' gives "43".
    for (unsigned char c : text) {
        char pair[3];
        std::snprintf(pair, sizeof pair, upper ? "%02X" : "%02x", c);
        hex += pair;
    }
    return hex;
}

std::string Base64(const std::string& text)
{
    // Four characters for every three bytes begun, plus the NUL that EVP_EncodeBlock writes: 15
    // bytes need 4 * 5 + 1 = 21.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // The returned length leaves out the NUL, so the resize drops it.
    out.resize(static_cast<size_t>(n));
    return out;
}

// Every file of the folder, the store and anything SQLite keeps beside it.
std::string FolderBytes(const std::filesystem::path& folder)
{
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
}

// Every row of every table, as "table: value | value".
std::multiset<std::string> Rows(const std::filesystem::path& file)
{
    // Queries without ORDER BY promise no order, so rows are compared as a set; a multiset still
    // notices a row stored twice.
    std::multiset<std::string> rows;
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::vector<std::string> tables;
    sqlite3_exec(
        db, "SELECT name FROM sqlite_schema WHERE type = 'table'",
        [](void* list, int, char** values, char**) {
            static_cast<std::vector<std::string>*>(list)->push_back(values[0]);
            return 0;
        },
        &tables, nullptr);
    for (const std::string& table : tables) {
        // SQLite takes a plain function pointer, so the lambda cannot capture; the table name and
        // the result set reach it through this pair.
        std::pair<std::string, std::multiset<std::string>*> context{table, &rows};
        sqlite3_exec(
            db, ("SELECT * FROM " + table).c_str(),
            [](void* p, int count, char** values, char**) {
                auto* c = static_cast<std::pair<std::string, std::multiset<std::string>*>*>(p);
                std::string row = c->first + ":";
                // A NULL column arrives as a null pointer and is written as empty text.
                for (int i = 0; i < count; ++i) row += std::string(i == 0 ? " " : " | ") + (values[i] ? values[i] : "");
                c->second->insert(row);
                return 0;
            },
            &context, nullptr);
    }
    sqlite3_close(db);
    return rows;
}

class StoreFileTest : public ProgramTest {};

TEST_F(StoreFileTest, HoldsNameAndDigestAndNoFormOfThePassword)
{
    const std::string password = "Correct Horse 7";
    AddUser("alice", password);
    const std::string digest = Md5Hex("alice:" + realm + ":" + password);

    // Compares the whole content, so an additional table, row or column fails the test as well.
    EXPECT_EQ(Rows(store),
              (std::multiset<std::string>{"schema_version: 1", "store_realm: " + realm, "users: alice | " + digest}));
    const std::string bytes = FolderBytes(folder);
    for (const std::string& form : {password, Hex(password, false), Hex(password, true), Base64(password),
                                    std::string(password.rbegin(), password.rend())}) {
        EXPECT_EQ(bytes.find(form), std::string::npos) << "the store holds " << form;
    }
    // Shows that the raw search does find stored text, without which the misses above would prove
    // nothing.
    EXPECT_NE(bytes.find(digest), std::string::npos);
}

TEST_F(StoreFileTest, ReplacedAndRemovedDigestsAreOverwritten)
{
    AddUser("alice", "first password");
    const std::string first = Md5Hex("alice:" + realm + ":first password");
    const Outcome changed = RunHost(
        {"user", "passwd", "--store", store.string(), "--realm", realm, "--password-stdin", "alice"}, "second\n");
    ASSERT_EQ(changed.exitCode, 0) << changed.err;
    const std::string second = Md5Hex("alice:" + realm + ":second");
    // SQLite can leave replaced text in unused space inside the file, where only a search of the
    // raw bytes would find it.
    EXPECT_EQ(FolderBytes(folder).find(first), std::string::npos);
    // The second digest must be there before the removal, or its absence afterwards would mean
    // nothing.
    ASSERT_NE(FolderBytes(folder).find(second), std::string::npos);

    ASSERT_EQ(RunHost({"user", "remove", "--store", store.string(), "alice"}).exitCode, 0);
    EXPECT_EQ(FolderBytes(folder).find(second), std::string::npos);
    EXPECT_EQ(FolderBytes(folder).find("alice"), std::string::npos);
}

}  // namespace
}  // namespace hostprog
