// What the server checks itself: header parameters, where the plug-in does not
// tell which nonce it verified, and paths under the served folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "tools/auth/scheme_parameters.h"
#include "tools/server/path_guard.h"

namespace zx8tool {
namespace {

namespace fs = std::filesystem;

// Compares the pairs in order, together with the flag that tells whether the text was read to its
// end.
TEST(SchemeParameters, ReadsPairsAsThePluginDoes)
{
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::string>> pairs;
        bool complete;
    };
    // A name is everything up to the equals sign and a value is what stands between the next two
    // quotes. So an unquoted A is skipped and realm takes the 5, "junk, nonce" becomes one name,
    // and the X after the scheme joins the first name. An open quote or an empty name ends the
    // reading as incomplete.
    const Case cases[] = {
        {"ZX8 realm=\"Sales Media\", nonce=\"93422351220\"",
         {{"realm", "Sales Media"}, {"nonce", "93422351220"}},
         true},
        {"zx8 realm=\"A\"", {{"realm", "A"}}, true},
        {"ZX8X realm=\"A\"", {{"X realm", "A"}}, true},
        {"ZX8 realm = \"A\", junk, nonce=\"5\"", {{"realm", "A"}, {"junk, nonce", "5"}}, true},
        {"ZX8 realm=A, nonce=\"5\"", {{"realm", "5"}}, true},
        {"ZX8 realm=\"A", {}, false},
        {"ZX8 ,, \t", {}, true},
        {"ZX8 =\"x\"", {}, false},
    };
    for (const Case& c : cases) {
        const std::optional<SchemeParameters> parsed = ParseSchemeParameters(c.text);
        // Fatal, because the lines below dereference the result.
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->pairs, c.pairs) << c.text;
        EXPECT_EQ(parsed->complete, c.complete) << c.text;
    }
    // Another scheme, or text too short to hold it, gives no result at all, unlike a header that
    // is merely incomplete.
    EXPECT_FALSE(ParseSchemeParameters("ZX9 realm=\"A\""));
    EXPECT_FALSE(ParseSchemeParameters("ZX"));
}

TEST(SchemeParameters, LastValueWinsAndLengthsBeyondThePluginsAreMarked)
{
    const SchemeParameters parsed = *ParseSchemeParameters("ZX8 nonce=\"1\", NONCE=\"2\"");
    EXPECT_EQ(parsed.Find("Nonce"), "2");
    // Find gives the last value, but Count still shows that the name came twice, whatever its
    // case.
    EXPECT_EQ(parsed.Count("nonce"), 2);
    EXPECT_FALSE(parsed.oversized);
    // 255 characters are the longest value that is not marked; 256 is the first that is.
    EXPECT_TRUE(ParseSchemeParameters("ZX8 a=\"" + std::string(256, 'v') + "\"")->oversized);
    EXPECT_FALSE(ParseSchemeParameters("ZX8 a=\"" + std::string(255, 'v') + "\"")->oversized);
    // Whole names only: a key that begins with a known name is another parameter.
    const SchemeParameters prefixed = *ParseSchemeParameters("ZX8 nonce=\"1\", nonceX=\"2\", nonc=\"3\"");
    EXPECT_EQ(prefixed.Find("nonce"), "1");
    EXPECT_EQ(prefixed.Count("nonce"), 1);
    EXPECT_EQ(prefixed.Find("nonceX"), "2");
}

// Builds a fresh tree for each test, with a served root, a secret beside it, and links that stay
// inside or lead out.
class PathGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "zx8-paths-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // The temporary folder may itself be reached through a link. The resolved form is needed
        // because the tests compare whole paths with the resolved file.
        top = fs::canonical(pattern);
        root = top / "root";
        fs::create_directories(root / "sub");
        std::ofstream(root / "index.html") << "i";
        std::ofstream(root / "sub" / "a.txt") << "a";
        std::ofstream(top / "secret") << "s";
        fs::create_symlink(top / "secret", root / "out");
        fs::create_symlink(root / "sub" / "a.txt", root / "in");
        // Points at the parent of the root, so a path without any ".." can still reach the secret.
        fs::create_symlink(top, root / "loop");
        // A folder inside whose index.html leads out.
        fs::create_directories(root / "trap");
        fs::create_symlink(top / "secret", root / "trap" / "index.html");
    }
    // Removes links without following them, so the one that points back to the top does no harm.
    void TearDown() override { fs::remove_all(top); }
    fs::path top, root;
};

TEST_F(PathGuardTest, OnlyFilesUnderTheRootAreFound)
{
    using Kind = PathLookup::Kind;
    struct Case {
        const char* path;
        Kind kind;
    };
    // A folder stands for its index.html, so "/sub/", which has none, is not found. A "." is
    // accepted, but ".." is refused even where the path would end inside the root, as in
    // "/sub/../index.html".
    const Case cases[] = {
        {"/", Kind::File},
        {"/sub/a.txt", Kind::File},
        {"/./sub/a.txt", Kind::File},
        {"/in", Kind::File},
        {"/sub/", Kind::NotFound},
        {"/nothing", Kind::NotFound},
        {"/..", Kind::Forbidden},
        {"/sub/../index.html", Kind::Forbidden},
        {"/out", Kind::Forbidden},
        {"/loop/secret", Kind::Forbidden},
        {"/trap/", Kind::Forbidden},  // the folder is inside, its index.html is not
        {"/trap", Kind::Forbidden},
        {"/trap/index.html", Kind::Forbidden},
        {"//etc/passwd", Kind::Forbidden},
        {"relative", Kind::Forbidden},
        {"/a\\b", Kind::Forbidden},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResolveUnderRoot(root, c.path).kind, c.kind) << c.path;
    }
    EXPECT_EQ(ResolveUnderRoot(root, "/").file, root / "index.html");
    // The file returned is the target of the link, not the link itself.
    EXPECT_EQ(ResolveUnderRoot(root, "/in").file, root / "sub" / "a.txt");
}

}  // namespace
}  // namespace zx8tool
