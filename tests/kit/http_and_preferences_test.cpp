// The HTTP helpers (the ZX8 challenge among several, exactly one Authorization)
// and the file-backed preferences in the format zx8-host reads.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/file_preferences.h"
#include "host/http_headers.h"
#include "interfaces/names.h"
#include "kit_fixture.h"

namespace kittest {
namespace {

using namespace zx8::host;
namespace fs = std::filesystem;

TEST(HttpHeaders, TheZx8ChallengeIsPickedAmongSeveral)
{
    // The realm holds a comma inside its quotes, so splitting a header at every comma would cut
    // this challenge in two.
    const std::string zx8 = "ZX8 realm=\"Media, and more\", nonce=\"1000000001123\"";
    struct Case {
        std::vector<std::string> values;
        std::optional<std::string> picked;
        std::string offered;
    } const cases[] = {
        {{zx8}, zx8, "ZX8"},
        {{"Basic realm=\"x\"", zx8}, zx8, "Basic, ZX8"},
        {{"Basic realm=\"x\", " + zx8 + ", Digest realm=\"y\", qop=\"auth\""}, zx8, "Basic, ZX8, Digest"},
        {{"Negotiate", "zx8 realm=\"Media\""}, std::string("zx8 realm=\"Media\""), "Negotiate, zx8"},
        {{"Basic realm=\"ZX8 realm=inside\""}, std::nullopt, "Basic"},
        {{"ZX8X realm=\"x\""}, std::nullopt, "ZX8X"},
        {{}, std::nullopt, ""},
    };
    // The views borrow from the case's own strings, which outlive both calls. The empty case has
    // no first value to print, hence the check before indexing.
    for (const Case& c : cases) {
        const std::vector<std::string_view> values(c.values.begin(), c.values.end());
        EXPECT_EQ(PickZx8Challenge(values), c.picked) << (c.values.empty() ? "" : c.values[0]);
        EXPECT_EQ(OfferedSchemes(values), c.offered);
    }
}

// With two headers the value stays empty, so a caller cannot take the first by mistake.
TEST(HttpHeaders, ExactlyOneAuthorizationIsTaken)
{
    EXPECT_EQ(TakeAuthorization({}).count, AuthorizationCount::None);
    const TakenAuthorization one = TakeAuthorization({"ZX8 username=\"a\""});
    EXPECT_EQ(one.count, AuthorizationCount::One);
    EXPECT_EQ(one.value, "ZX8 username=\"a\"");
    const TakenAuthorization two = TakeAuthorization({"ZX8 username=\"a\"", "ZX8 username=\"b\""});
    EXPECT_EQ(two.count, AuthorizationCount::Several);
    EXPECT_TRUE(two.value.empty());
}

class FilePreferencesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's name keeps the fixtures apart. The same path can come up again in a later
        // run, so leftovers are removed before the folder is made.
        folder = fs::temp_directory_path() /
                 ("zx8-kit-prefs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    // Read in binary, so line endings are compared as they are stored.
    static std::string Contents(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    fs::path folder;
};

TEST_F(FilePreferencesTest, TheFileIsZx8HostsAndTheClientsGuidLastsAcrossObjects)
{
    const fs::path file = folder / "preferences";
    // As zx8-host writes it.
    std::ofstream(file) << "# zx8-host preferences\nColour=blue\nnot a line\n";
    // The temporary stream was closed at the end of its statement, so the text is written out
    // before it is read here.
    auto preferences = std::make_shared<FilePreferences>(file);
    EXPECT_EQ(preferences->Read("Colour"), "blue");
    EXPECT_FALSE(preferences->Read("Rotuma"));

    const std::string guid = Client(RealModule(), {preferences}).Guid();
    // A GUID in braces: 32 hex digits, 4 hyphens and 2 braces make 38.
    ASSERT_EQ(guid.size(), 38u) << guid;
    // This client shares only the path with the first, so an equal GUID must have come from the
    // file.
    EXPECT_EQ(Client(RealModule(), {std::make_shared<FilePreferences>(file)}).Guid(), guid);
    const std::string text = Contents(file);
    // A search from the end limited to position 0 tests for a prefix. The comment line and Colour
    // keep their places, the line without an equals sign is dropped, and the new entry follows.
    EXPECT_EQ(text.rfind("# zx8-host preferences\nColour=blue\nRotuma=", 0), 0u) << text;
    // Skips the opening brace and looks for the GUID's first eight digits, which must not appear
    // in plain form.
    EXPECT_EQ(text.find(guid.substr(1, 8)), std::string::npos) << "kept scrambled: " << text;
#if !defined(_WIN32)
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif

    // KeepFirst answers the value already there and leaves it; Write replaces it.
    EXPECT_EQ(preferences->KeepFirst("Colour", "red"), "blue");
    EXPECT_EQ(preferences->Write("Colour", "red"), Status(zx8::S_OK));
    EXPECT_EQ(preferences->Read("Colour"), "red");
    // Each entry is one name=value line. Name "a=b" with value "v" would be stored as a=b=v, the
    // same as name "a" with value "b=v", and a line break would split an entry.
    for (const auto& [name, value] : {std::pair{"a=b", "v"}, std::pair{"line\nbreak", "v"}, std::pair{"n", "v\r\n"}}) {
        EXPECT_EQ(preferences->Write(name, value), Status(zx8::E_INVALIDARG)) << name;
        EXPECT_FALSE(preferences->KeepFirst(name, value)) << name;
    }
}

TEST_F(FilePreferencesTest, AFileInAFolderThatIsNotThereKeepsNothingAndSaysWhy)
{
    // SetUp makes only the outer folder, so nothing can be stored at this path.
    FilePreferences missing(folder / "no-such-folder" / "preferences");
    EXPECT_FALSE(missing.Read("Rotuma"));
    EXPECT_FALSE(missing.KeepFirst("Rotuma", "x"));
    EXPECT_NE(missing.Error().find("no-such-folder"), std::string::npos) << missing.Error();
    // A client that cannot keep its GUID reports an empty one, not one that would change with each
    // object.
    EXPECT_EQ(Client(RealModule(), {std::make_shared<FilePreferences>(folder / "no-such-folder" / "p")}).Guid(), "");
}

}  // namespace
}  // namespace kittest
