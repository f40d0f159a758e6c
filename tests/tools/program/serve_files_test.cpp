// The files zx8-host serve sends from --root: byte ranges and validators on a
// real file, media types, the credential store never sent whatever the folder
// holds, a FIFO swapped in under a request, links to a sibling folder whose name
// begins like the root's, and escapes in request paths.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "answers.h"
#include "program_fixture.h"

namespace hostprog {
namespace {

namespace fs = std::filesystem;

// The served folder is a subfolder of the test's own, so files written beside it, and the store,
// lie outside what the server may send unless a test serves the parent folder.
class FilesTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        AddUser("alice", "alice's password");
        root = folder / "root";
        fs::create_directories(root);
    }
    void Write(const fs::path& file, const std::string& content)
    {
        fs::create_directories(file.parent_path());
        // The stream is a temporary that closes at the end of the statement, so the content is in
        // the file before a server or a request looks at it. An existing file is replaced.
        std::ofstream(file, std::ios::binary) << content;
    }
    std::vector<std::string> ServeArgs(const fs::path& served, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = StoreArgs();
        args.insert(args.end(), {"--root", served.string()});
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // A GET answered as alice, with the extra header lines.
    RawResponse Fetch(int port, const std::string& target, const std::string& headerLines = "")
    {
        // Every fetch gets a challenge of its own, since an answer is accepted only once; a reused
        // one would give 401 instead of the status under test.
        const std::string challenge = HeaderOf(RawGet(port, "/"), "WWW-Authenticate");
        return RawGet(
            port, target,
            "Authorization: " + AnswerChallenge(challenge, "alice", "alice's password") + "\r\n" + headerLines);
    }

    fs::path root;
};

TEST_F(FilesTest, SingleRangesArePartsOfTheRealFileAndTheRestIsTheWholeFile)
{
    std::string content;
    // Neighbouring bytes differ (a, h, o, v, c, ...) and the pattern repeats only after 26, so a
    // range that is off by one yields another body.
    for (int i = 0; i < 1000; ++i) content += static_cast<char>('a' + (i * 7) % 26);
    Write(root / "clip.mp4", content);
    Server server(ServeArgs(root));

    const RawResponse whole = Fetch(server.Port(), "/clip.mp4");
    ASSERT_EQ(whole.status, 200) << whole.head;
    EXPECT_EQ(whole.body, content);
    EXPECT_EQ(HeaderOf(whole, "Content-Type"), "video/mp4");
    EXPECT_EQ(HeaderOf(whole, "Accept-Ranges"), "bytes");
    const std::string tag = HeaderOf(whole, "ETag");
    const std::string modified = HeaderOf(whole, "Last-Modified");
    // A tag that opens with a quote is a strong one. If-Range needs that: the weak form W/ of the
    // same tag, tried below, must not match.
    EXPECT_EQ(tag.front(), '"');
    EXPECT_EQ(modified.size(), 29u) << modified;  // Sun, 06 Nov 1994 08:49:37 GMT
    EXPECT_EQ(modified.substr(modified.size() - 4), " GMT");

    // The expected body is cut from content by first and length; an empty contentRange means that
    // the header must be absent.
    struct Case {
        std::string headers;
        int status;
        std::string contentRange;
        size_t first, length;
    };
    // An end past the file is cut to its last byte: 995-2000 gives bytes 995 to 999, five in all.
    // A suffix longer than the file gives all of it, still as 206. A start at 1000 is one past the
    // last byte, hence 416, whereas 9-3 is no valid range and is ignored, hence 200.
    const Case cases[] = {
        {"Range: bytes=0-99\r\n", 206, "bytes 0-99/1000", 0, 100},
        {"Range: bytes=990-\r\n", 206, "bytes 990-999/1000", 990, 10},
        {"Range: bytes=-10\r\n", 206, "bytes 990-999/1000", 990, 10},
        {"Range: bytes=995-2000\r\n", 206, "bytes 995-999/1000", 995, 5},
        {"Range: bytes=-5000\r\n", 206, "bytes 0-999/1000", 0, 1000},
        {"Range: bytes=1000-\r\n", 416, "bytes */1000", 0, 0},
        {"Range: bytes=-0\r\n", 416, "bytes */1000", 0, 0},
        {"Range: bytes=0-1,5-6\r\n", 200, "", 0, 1000},  // several ranges: the whole file
        {"Range: items=0-1\r\n", 200, "", 0, 1000},
        {"Range: bytes=9-3\r\n", 200, "", 0, 1000},
        {"Range: bytes=0-9\r\nIf-Range: " + tag + "\r\n", 206, "bytes 0-9/1000", 0, 10},
        {"Range: bytes=0-9\r\nIf-Range: " + modified + "\r\n", 206, "bytes 0-9/1000", 0, 10},
        {"Range: bytes=0-9\r\nIf-Range: \"another\"\r\n", 200, "", 0, 1000},
        {"Range: bytes=0-9\r\nIf-Range: W/" + tag + "\r\n", 200, "", 0, 1000},
    };
    for (const Case& c : cases) {
        const RawResponse got = Fetch(server.Port(), "/clip.mp4", c.headers);
        EXPECT_EQ(got.status, c.status) << c.headers << got.head;
        EXPECT_EQ(HeaderOf(got, "Content-Range"), c.contentRange) << c.headers;
        if (c.status != 416) {
            EXPECT_EQ(got.body, content.substr(c.first, c.length)) << c.headers;
        }
    }

    // Another file under the same name is another entity: the old tag no longer matches.
    Write(root / "clip.mp4", content + "more");
    // The range is dropped and all 1004 bytes come back, so a client resuming a download cannot
    // join parts of two different files.
    const RawResponse changed = Fetch(server.Port(), "/clip.mp4", "Range: bytes=0-9\r\nIf-Range: " + tag + "\r\n");
    EXPECT_EQ(changed.status, 200);
    EXPECT_EQ(changed.body.size(), 1004u);
}

TEST_F(FilesTest, MediaFilesAreToldWithTheirTypes)
{
    const std::pair<const char*, const char*> types[] = {
        {"list.m3u8", "application/vnd.apple.mpegurl"},
        {"seg.ts", "video/mp2t"},
        {"seg.m4s", "video/iso.segment"},
        {"manifest.mpd", "application/dash+xml"},
        {"clip.webm", "video/webm"},
        {"CLIP.MP4", "video/mp4"},
        {"page.html", "text/html; charset=utf-8"},
        {"data.bin", "application/octet-stream"},
    };
    // The content is the same everywhere, so the type can only come from the name. CLIP.MP4 shows
    // that the case of the extension does not matter, and data.bin gets the general type.
    for (const auto& [name, type] : types) Write(root / name, "x");
    Server server(ServeArgs(root));
    for (const auto& [name, type] : types) {
        const RawResponse got = Fetch(server.Port(), std::string("/") + name);
        EXPECT_EQ(got.status, 200) << name;
        EXPECT_EQ(HeaderOf(got, "Content-Type"), type) << name;
    }
}

TEST_F(FilesTest, TheStoreIsNeverServedWhateverTheRootHolds)
{
    Write(folder / "page.txt", "public");
    Write(folder / "index.html", "home");
    // A hard link is the same file under another name, with no path leading back to the store, so
    // comparing paths would not catch it; the symbolic link below does lead back.
    fs::create_hard_link(store, folder / "copy.db");
    fs::create_symlink(store, folder / "link.db");
    // The store lies inside the served folder itself.
    Server server(ServeArgs(folder));
    EXPECT_NE(server.Log().find("event=warning protocol=http message=\"the credential store " +
                                fs::canonical(store).string() + " lies inside"),
              std::string::npos)
        << server.Log();
    ASSERT_EQ(Get(server.Port(), "/", "alice", "alice's password").exitCode, 0);  // the store is open, in WAL mode
    // The paths below must exist for their 404 to mean anything, since a missing file gives 404 as
    // well. The login above makes the server open the store, which creates this file.
    ASSERT_TRUE(fs::exists(store.string() + "-wal"));
    for (const char* path : {"/users.db", "/users.db-wal", "/users.db-shm", "/copy.db", "/link.db", "/./users.db"}) {
        const RawResponse got = Fetch(server.Port(), path);
        EXPECT_EQ(got.status, 404) << path;
        // An SQLite database file begins with this word, so finding it would show that store
        // content got out under an error status.
        EXPECT_EQ(got.body.find("SQLite"), std::string::npos) << path;
    }
    EXPECT_EQ(Fetch(server.Port(), "/page.txt").body, "public");
    EXPECT_NE(server.Log().find("the credential store's files are never served"), std::string::npos);
}

TEST_F(FilesTest, AFifoSwappedInAfterThePathCheckHoldsNoWorker)
{
    Write(root / "regular", "plain");
    // Opening a FIFO to read normally blocks until someone opens it to write, and nobody does
    // here. It lies outside the root and gets in only through the links made below.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    // One worker: a request stuck on it would hold up every other.
    Server server(ServeArgs(root, {"--threads", "1"}));
    std::atomic<bool> done{false};
    // rename puts the new file in place in one step, so once the first has happened the name
    // always exists and only its kind changes. The two kinds must alternate: rename does nothing
    // when both names already are the same file, and spare would then be left in the way of the
    // next link.
    std::thread swapper([&] {
        const fs::path target = root / "file", spare = folder / "spare";
        while (!done) {
            ::link((root / "regular").c_str(), spare.c_str());
            ::rename(spare.c_str(), target.c_str());
            ::link((folder / "fifo").c_str(), spare.c_str());
            ::rename(spare.c_str(), target.c_str());
        }
    });
    int answered = 0, served = 0;
    for (int i = 0; i < 300; ++i) {
        const RawResponse got = Fetch(server.Port(), "/file");
        if (got.status == 200 || got.status == 404) ++answered;
        // Without this count the test would also pass if every request got 404 and the regular
        // file were never reached.
        if (got.status == 200 && got.body == "plain") ++served;
    }
    // The flag has to be set before the join, or the thread would loop for ever. An ASSERT between
    // its start and the join could return early and destroy a thread that is still joinable, which
    // ends the whole program; the loop above therefore only counts.
    done = true;
    swapper.join();
    EXPECT_EQ(answered, 300) << server.Log();
    EXPECT_GT(served, 0);
}

TEST_F(FilesTest, ALinkIntoASiblingNamedLikeTheRootIsRefused)
{
    // The path of root-private begins with the whole path of root, so a check that compares
    // leading characters without a separator after them would take it for a part of root.
    Write(folder / "root-private" / "secret.txt", "secret");
    Write(root / "open.txt", "open");
    fs::create_directory_symlink(folder / "root-private", root / "private");
    fs::create_symlink(folder / "root-private" / "secret.txt", root / "secret.txt");
    Server server(ServeArgs(root));
    for (const char* path : {"/private/secret.txt", "/secret.txt"}) {
        const RawResponse got = Fetch(server.Port(), path);
        EXPECT_EQ(got.status, 403) << path;
        // The requested paths contain this word too, so an error page that repeats the path would
        // fail here as well.
        EXPECT_EQ(got.body.find("secret"), std::string::npos) << path;
    }
    EXPECT_EQ(Fetch(server.Port(), "/open.txt").body, "open");
}

TEST_F(FilesTest, EscapesInPathsAreDecodedInEitherCaseAndBadOnesKeptAsTheyAre)
{
    Write(root / "A.txt", "capital a");
    Write(root / "100%zz.txt", "literal percent");
    Write(root / "dir" / "b.txt", "in dir");
    // This file really exists one level above the root, so the 403 for the paths that climb to it
    // does not come from a missing file.
    Write(folder / "outside.txt", "outside");
    Server server(ServeArgs(root));
    struct Case {
        const char* path;
        int status;
        const char* body;
    };
    // Decoding happens once: %25 becomes a percent sign, and the 100%zz.txt that results is not
    // decoded again. %44%49%52 spells DIR, which is not dir on a file system that tells case
    // apart. The path through dir climbs twice, first to the root and then out of it. A cut-off
    // escape stays as written and names no file.
    const Case cases[] = {
        {"/%41.txt", 200, "capital a"},
        {"/%61.txt", 404, nullptr},  // a lowercase letter is another name
        {"/%64ir/%62.txt", 200, "in dir"},
        {"/%44%49%52/b.txt", 404, nullptr},
        {"/100%zz.txt", 200, "literal percent"},
        {"/100%25zz.txt", 200, "literal percent"},
        {"/%2e%2e/outside.txt", 403, nullptr},
        {"/%2E%2E/outside.txt", 403, nullptr},
        {"/dir/%2E%2e/%2e%2E/outside.txt", 403, nullptr},
        {"/A.txt%", 404, nullptr},
        {"/A.txt%4", 404, nullptr},
        {"/A%00.txt", 404, nullptr},
    };
    for (const Case& c : cases) {
        const RawResponse got = Fetch(server.Port(), c.path);
        EXPECT_EQ(got.status, c.status) << c.path << "\n" << got.head;
        if (c.body != nullptr) {
            EXPECT_EQ(got.body, c.body) << c.path;
        }
    }
}

}  // namespace
}  // namespace hostprog
