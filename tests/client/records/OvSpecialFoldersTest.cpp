// Portable special-folder paths: a local path inside the user's standard
// folders is carried as "$Key$/rest" lines, and each computer puts its own
// folder back in place of the key.
#include "OvSpecialFolders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OvTestUserDirs.h"

namespace {

// Documents and Pictures in the home folder, Music outside it, the desktop
// turned off (it names the home folder itself), no videos folder, and a line
// that is no entry at all.
const char* const kSpecialFoldersUserDirs = "# written by the test\n"
                                            "XDG_DESKTOP_DIR=\"$HOME\"\n"
                                            "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
                                            "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n"
                                            "this line is malformed\n";

} // namespace

class OvSpecialFoldersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Music lies beside the home folder, yet its path starts with the same characters: a home
        // of /t/home gives /t/home-music/Music. A bare prefix comparison would take it for a
        // folder inside home, which the encoding cases rule out.
        music = dirs.home() + "-music/Music";
        // This entry follows the malformed line, so finding Music also shows that reading goes on
        // past a line that is no entry.
        dirs.write(std::string(kSpecialFoldersUserDirs) + "XDG_MUSIC_DIR=\"" + music + "\"\n");
    }
    OvString inHome(const std::string& rest) const { return ovFromOsString(dirs.home() + rest); }

    OvTestUserDirs dirs;
    std::string music;
};

TEST_F(OvSpecialFoldersTest, KeysNameTheUsersFoldersOrNothing)
{
    struct Case {
        const wchar_t* key;
        OvString location;
    };
    // An empty string answers for a missing entry, a turned-off folder and an unknown key alike,
    // so a caller cannot tell them apart.
    const std::vector<Case> cases = {
        {L"$UserHome$", dirs.whome()},
        {L"$Documents$", inHome("/Documents")},
        {L"$Pictures$", inHome("/Pictures")},
        {L"$Music$", ovFromOsString(music)},
        {L"$Desktop$", OvString()},   // names the home folder: turned off
        {L"$Video$", OvString()},     // no entry
        {L"$Favorites$", OvString()}, // no such folder here
        {L"$System$", OvString()},
        {L"$documents$", OvString()}, // keys are exact
        {L"Documents", OvString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.location, getSpecialFolderPath(c.key)) << ovToOsString(c.key);
}

TEST_F(OvSpecialFoldersTest, LocalPathsEncodeAsOneLinePerFolderThatHoldsThem)
{
    struct Case {
        const char* what;
        OvString path;
        OvString portable; // empty: no folder holds the path
    };
    // The narrower folder's line comes before the home folder's, so a reader taking lines in order
    // tries the closer match first. A folder name must end at a separator: /Documents2/a is not in
    // Documents and gets the home line alone.
    const std::vector<Case> cases = {
        {"in Pictures in the home folder", inHome("/Pictures/trip 2"),
         L"$Pictures$/trip 2\n$UserHome$/Pictures/trip 2"},
        {"the Documents folder itself", inHome("/Documents"), L"$Documents$\n$UserHome$/Documents"},
        {"a sibling extending its name", inHome("/Documents2/a"), L"$UserHome$/Documents2/a"},
        {"the home folder", dirs.whome(), L"$UserHome$"},
        {"the turned-off desktop", inHome("/Desktop/x"), L"$UserHome$/Desktop/x"},
        {"a folder outside the home folder", ovFromOsString(music + "/live/a"), L"$Music$/live/a"},
        {"another letter case", ovFromOsString(dirs.home() + "-music/music/a"), L""},
        {"no standard folder", L"/srv/sync/a", L""},
        {"a prefix of the home folder", ovFromOsString(dirs.home().substr(0, dirs.home().size() - 1)), L""},
    };
    for (const Case& c : cases) {
        // Seeding the output shows that a refused path leaves it untouched; a cleared or
        // half-written result would fail the comparison below.
        OvString out = L"as passed";
        EXPECT_EQ(!c.portable.empty(), encodePortablePath(c.path, out)) << c.what;
        EXPECT_EQ(c.portable.empty() ? OvString(L"as passed") : c.portable, out) << c.what;
    }
}

TEST_F(OvSpecialFoldersTest, PortableTextsResolveThroughTheirFirstLineThatHasAFolderHere)
{
    struct Case {
        const wchar_t* text;
        bool resolves;
        OvString local;
    };
    // With no videos folder, $Video$/clips is passed over and $UserHome$/Videos/clips gives the
    // path. When no line resolves, the output still receives the text of the last line, such as
    // $Unclosed, so it is a local path only if the call returned true.
    const std::vector<Case> cases = {
        {L"$Pictures$/trip\n$UserHome$/Pictures/trip", true, inHome("/Pictures/trip")},
        {L"$Video$/clips\n$UserHome$/Videos/clips", true, inHome("/Videos/clips")},
        {L"$Favorites$/x\n$System$/y\n$Documents$/z", true, inHome("/Documents/z")},
        {L"$Documents$", true, inHome("/Documents")},
        {L"$UserHome$", true, dirs.whome()},
        {L"$Desktop$/a", false, L"$Desktop$/a"},
        {L"$Nowhere$/a\nplain/line\n$Unclosed", false, L"$Unclosed"},
        {L"", false, L""},
    };
    for (const Case& c : cases) {
        OvString local;
        EXPECT_EQ(c.resolves, resolvePortablePath(c.text, local)) << ovToOsString(c.text);
        EXPECT_EQ(c.local, local) << ovToOsString(c.text);
    }
}

TEST_F(OvSpecialFoldersTest, AFolderTheUserMovedIsSeenAtItsNewPlace)
{
    OvString out;
    ASSERT_TRUE(encodePortablePath(inHome("/Documents/a"), out));
    EXPECT_EQ(L"$Documents$/a\n$UserHome$/Documents/a", out);

    // The write replaces the whole file while the process runs. A location kept from the first
    // encoding would still give /Documents/a here, so the folder has to be looked up afresh. The
    // old path then lies in the home folder alone.
    dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    OvString local;
    ASSERT_TRUE(resolvePortablePath(L"$Documents$/a", local));
    EXPECT_EQ(inHome("/Papers/a"), local);
    ASSERT_TRUE(encodePortablePath(inHome("/Documents/a"), out));
    EXPECT_EQ(L"$UserHome$/Documents/a", out);
}
