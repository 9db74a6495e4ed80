// The user's standard folders as the user-dirs file written by each test
// gives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

#include "OvPlatformKnownFolders.h"
#include "OvTempDir.h"
#include "OvTestEnvironment.h"

namespace {

using ovplatform::KnownFolder;

// Points HOME and XDG_CONFIG_HOME into a temporary folder, so the lookups see only what the test
// wrote and not the user's real folders. m_temp must stay declared before m_home and m_config,
// because their initializers call it and members are initialized in declaration order.
class OvPlatformKnownFoldersTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, ::mkdir(m_home.c_str(), 0700));
        ASSERT_EQ(0, ::mkdir(m_config.c_str(), 0700));
        m_env.set("HOME", m_home);
        m_env.set("XDG_CONFIG_HOME", m_config);
    }
    void writeUserDirs(const std::string& text) { ovTestWriteFile(m_config + "/user-dirs.dirs", text); }

    OvTempDir m_temp;
    const std::string m_home = m_temp.file("home");
    const std::string m_config = m_temp.file("config");
    OvTestEnvironment m_env;
};

} // namespace

TEST_F(OvPlatformKnownFoldersTest, EachLineFormGivesItsFolderOrNone)
{
    struct Case {
        KnownFolder folder;
        const char* line;
        // An empty string means that no folder is expected.
        std::string expected;  // "~" stands for the home folder
    };
    // The good lines show that leading blanks are allowed, a trailing slash is dropped and \"
    // becomes a plain quote. The malformed ones have, in turn, no quotes, a relative path, no
    // slash after $HOME, no closing quote, text after it, a comment sign in front, and a longer
    // key.
    const std::vector<Case> cases = {
        {KnownFolder::kDesktop, "XDG_DESKTOP_DIR=\"$HOME/Desktop\"", "~/Desktop"},
        {KnownFolder::kDocuments, "  XDG_DOCUMENTS_DIR=\"/srv/shared docs/\"", "/srv/shared docs"},
        {KnownFolder::kTemplates, "XDG_TEMPLATES_DIR=\"$HOME/My \\\"Templates\\\"\"", "~/My \"Templates\""},
        // the home folder itself turns the folder off
        {KnownFolder::kDownload, "XDG_DOWNLOAD_DIR=\"$HOME\"", ""},
        {KnownFolder::kMusic, "XDG_MUSIC_DIR=\"$HOME/\"", ""},
        // malformed: skipped
        {KnownFolder::kPictures, "XDG_PICTURES_DIR=$HOME/Pictures", ""},
        {KnownFolder::kVideos, "XDG_VIDEOS_DIR=\"Videos\"", ""},
        {KnownFolder::kPublicShare, "XDG_PUBLICSHARE_DIR=\"$HOMEPublic\"", ""},
        {KnownFolder::kDesktop, "XDG_DESKTOP_DIR=\"$HOME/Desktop", ""},
        {KnownFolder::kDesktop, "XDG_DESKTOP_DIR=\"$HOME/Desktop\" extra", ""},
        {KnownFolder::kDesktop, "# XDG_DESKTOP_DIR=\"$HOME/Desktop\"", ""},
        {KnownFolder::kDesktop, "XDG_DESKTOP_DIRX=\"$HOME/Desktop\"", ""},
    };
    for (const Case& c : cases) {
        // The file is rewritten with one entry per case, so no other line can supply the answer.
        // The comment line in front has to be passed over.
        writeUserDirs(std::string("# written by the test\n") + c.line + "\n");
        std::string expected = c.expected;
        // "~/Desktop" becomes m_home + "/Desktop". The tilde is only the table's shorthand, as the
        // temporary home is not known when the table is written.
        if (!expected.empty() && expected[0] == '~')
            expected = m_home + expected.substr(1);
        EXPECT_EQ(expected, ovplatform::knownFolderPath(c.folder)) << c.line;
    }
}

TEST_F(OvPlatformKnownFoldersTest, TheFileIsReadAgainOnEveryCall)
{
    EXPECT_EQ("", ovplatform::knownFolderPath(KnownFolder::kPictures));  // no file yet
    writeUserDirs("XDG_PICTURES_DIR=\"$HOME/Pictures\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n");
    EXPECT_EQ(m_home + "/Pictures", ovplatform::knownFolderPath(KnownFolder::kPictures));
    EXPECT_EQ("", ovplatform::knownFolderPath(KnownFolder::kDocuments));  // no entry
    writeUserDirs("XDG_PICTURES_DIR=\"$HOME/Photos\"\n");
    EXPECT_EQ(m_home + "/Photos", ovplatform::knownFolderPath(KnownFolder::kPictures));
    // The first file had a music entry and the second has none, so a value remembered from the
    // earlier read would show here.
    EXPECT_EQ("", ovplatform::knownFolderPath(KnownFolder::kMusic));
}

TEST_F(OvPlatformKnownFoldersTest, WithoutTheConfigVariableTheFileLiesBelowHome)
{
    ASSERT_EQ(0, ::mkdir((m_home + "/.config").c_str(), 0700));
    ovTestWriteFile(m_home + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    // A decoy: this file is still there after the variable is unset, and reading it would give
    // "/Elsewhere" instead of "/Documents".
    writeUserDirs("XDG_DOCUMENTS_DIR=\"$HOME/Elsewhere\"\n");
    m_env.unset("XDG_CONFIG_HOME");
    EXPECT_EQ(m_home + "/Documents", ovplatform::knownFolderPath(KnownFolder::kDocuments));
    // Slashes at the end of HOME must not reach the results: with "//" appended, both the home
    // folder and the path built from $HOME come out as before.
    m_env.set("HOME", m_home + "//");
    EXPECT_EQ(m_home, ovplatform::homeFolder());
    EXPECT_EQ(m_home + "/Documents", ovplatform::knownFolderPath(KnownFolder::kDocuments));
}
