// The check a root folder's mapped path passes before anything is created,
// linked or removed there: malformed paths, system folders, the data
// directory and network file systems are refused, through links too.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "OvFileNameHandler.h"
#include "OvFsRootPathCheck.h"
#include "OvString.h"
#include "OvTempDir.h"

namespace {

// A temp folder laid out as a user's computer could be:
//   data/                 the data directory
//   home/                 a folder of the user
//   home/to_etc -> /etc, home/to_bin -> /bin
//   home/to_data -> data, home/to_top -> the temp folder
//   home/dangling -> a name that does not exist, home/loop -> itself
//   net/                  what the network test says is a network mount
class OvFsRootPathCheckTest : public testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        // Resolved, as the check names what links lead to by their real paths.
        m_base = fs::canonical(m_dir.path()).string();
        fs::create_directories(file("data/sub"));
        fs::create_directories(file("home/Sync"));
        fs::create_directories(file("net/share"));
        fs::create_symlink("/etc", file("home/to_etc"));
        fs::create_symlink("/bin", file("home/to_bin"));
        fs::create_symlink(file("data"), file("home/to_data"));
        fs::create_symlink(m_base, file("home/to_top"));
        fs::create_symlink(file("nothing"), file("home/dangling"));
        fs::create_symlink(file("home/loop"), file("home/loop"));
    }

    OvFsRootPathCheck check()
    {
        const std::string network = file("net");
        return OvFsRootPathCheck(wfile("data"), [this, network](const std::string& path) {
            m_asked.push_back(path);
            return path == network || path.compare(0, network.size() + 1, network + "/") == 0;
        });
    }

    std::string file(const std::string& name) const { return m_base + "/" + name; }
    OvString wfile(const std::string& name) const { return ovFromOsString(file(name)); }

    OvTempDir m_dir;
    std::string m_base;
    // The paths the network test was asked about.
    std::vector<std::string> m_asked;
};

} // namespace

TEST_F(OvFsRootPathCheckTest, AcceptsFoldersOfTheUserWhetherTheyExistOrNot)
{
    const OvFsRootPathCheck rootCheck = check();
    for (const std::string& path : {file("home/Sync"), file("home/New"), file("home/a/b/c"),
                                    // Above the data directory, and beside it with a longer name.
                                    m_base, file("data2"), file("datasub/x"),
                                    // A link that leads to another folder of the user.
                                    file("home/to_top/home/Sync")}) {
        EXPECT_EQ(OvString(), rootCheck.check(ovFromOsString(path))) << path;
    }
    // Only the existing part of a path is examined for its file system.
    EXPECT_EQ(file("home"), m_asked.at(2));
    EXPECT_EQ(file("home/Sync"), m_asked.back());
}

TEST_F(OvFsRootPathCheckTest, RefusesAndNamesEachPathThatMayNotBeARoot)
{
    struct Case {
        std::string path;
        std::string why;
    };
    const std::string data = "\"" + file("data") + "\"";
    const std::vector<Case> cases = {
        {"", " is not an absolute path"},
        {"home/Sync", " is not an absolute path"},
        {"./Sync", " is not an absolute path"},
        {std::string("/home/user/Sync\0/etc", 20), " holds a NUL character"},
        {"/", " is a system folder"},
        {"/bin", " is a system folder"},
        {"/boot", " is a system folder"},
        {"/dev", " is a system folder"},
        {"/etc", " is a system folder"},
        {"/lib", " is a system folder"},
        {"/lib64", " is a system folder"},
        {"/libx32", " is a system folder"},
        {"/proc", " is a system folder"},
        {"/run", " is a system folder"},
        {"/sbin", " is a system folder"},
        {"/sys", " is a system folder"},
        {"/usr", " is a system folder"},
        {"/var", " is a system folder"},
        {"/etc/", " has an empty, \".\" or \"..\" component"},
        {file("home//Sync"), " has an empty, \".\" or \"..\" component"},
        {file("home/./Sync"), " has an empty, \".\" or \"..\" component"},
        {file("home/../data"), " has an empty, \".\" or \"..\" component"},
        {file("home/Sync/.."), " has an empty, \".\" or \"..\" component"},
        {"/home/../etc", " has an empty, \".\" or \"..\" component"},
        {file("data"), " is the data directory"},
        {file("data/sub"), " lies in the data directory " + data},
        {file("data/new/folder"), " lies in the data directory " + data},
        {file("home/to_etc"), " leads to the system folder \"/etc\""},
        {file("home/to_data"), " leads to the data directory"},
        {file("home/to_data/new"), " leads into the data directory " + data},
        {file("home/to_top/data/sub"), " leads into the data directory " + data},
        {file("home/dangling"), " cannot be resolved: No such file or directory"},
        {file("home/dangling/Sync"), " cannot be resolved: No such file or directory"},
        {file("home/loop/Sync"), " cannot be resolved: Too many levels of symbolic links"},
        {file("net"), " lies on a network file system"},
        {file("net/share/new"), " lies on a network file system"},
    };
    const OvFsRootPathCheck rootCheck = check();
    for (const Case& c : cases) {
        std::string named = "\"" + c.path + "\"";
        if (c.path.find('\0') != std::string::npos)
            named = "\"/home/user/Sync\\0/etc\"";
        EXPECT_EQ(ovFromOsString(named + c.why), rootCheck.check(ovFromOsString(c.path))) << c.path;
    }
}

TEST_F(OvFsRootPathCheckTest, RefusesALinkToASystemFolderAsItResolves)
{
    // On a system whose /bin is a link to /usr/bin, a link to /bin leads to
    // /usr/bin: that is a system folder too, as the one it stands for.
    const OvString why = check().check(wfile("home/to_bin"));
    const std::string real = std::filesystem::canonical("/bin").string();
    EXPECT_EQ(ovFromOsString("\"" + file("home/to_bin") + "\" leads to the system folder \"" + real + "\""), why);
}

TEST_F(OvFsRootPathCheckTest, TheSystemsOwnNetworkTestLetsALocalFolderThrough)
{
    const OvFsRootPathCheck rootCheck(wfile("data"));
    EXPECT_EQ(OvString(), rootCheck.check(wfile("home/Sync")));
    EXPECT_EQ(ovFromOsString("\"" + file("data/sub") + "\" lies in the data directory \"" + file("data") +
                             "\""),
              rootCheck.check(wfile("data/sub")));
}

// A mapping that arrived from another computer lands only where the user
// could have chosen a folder here. The home is "home", the data directory
// lies in a hidden folder of it as a client's does; "data" outside the home
// stands for a data directory elsewhere.
TEST_F(OvFsRootPathCheckTest, AMappingChosenElsewhereLandsOnlyWhereTheUserCouldHaveChosenIt)
{
    namespace fs = std::filesystem;
    fs::create_directories(file("home/.ssh"));
    fs::create_directories(file("home/.local/share/client"));
    fs::create_symlink(file("home/.ssh"), file("home/to_ssh"));
    fs::create_symlink(file("home"), file("to_home"));
    // A home two levels down, beside no data directory, named as it is and
    // through a link.
    fs::create_directories(file("people/users/ann/Sync"));
    fs::create_directories(file("people/users/bob"));
    fs::create_symlink(file("people/users"), file("to_users"));
    fs::create_symlink(file("people/users/ann"), file("to_ann"));
    const OvFsRootPathCheck inHome(ovFromOsString(file("home/.local/share/client")), nullptr, file("home"));
    const OvFsRootPathCheck outside(wfile("data"), nullptr, file("home"));
    const OvFsRootPathCheck deepHome(wfile("data"), nullptr, file("people/users/ann"));
    const OvFsRootPathCheck linkedHome(wfile("data"), nullptr, file("to_ann"));
    struct Case {
        const OvFsRootPathCheck& check;
        std::string path;
        std::string why;  // empty: linked
        // Refused by the check every mapping passes, whoever chose it.
        bool anyChooser = false;
    };
    const std::string ann = "\"" + file("people/users/ann") + "\"";
    const std::string hiddenSsh = " lies in the hidden folder \"" + file("home/.ssh") + "\"";
    const std::vector<Case> cases = {
        {inHome, file("home"), " is the home folder"},
        {inHome, file("home/"), " has an empty, \".\" or \"..\" component", true},
        {inHome, file("to_home"), " leads to \"" + file("home") + "\", which is the home folder"},
        {inHome, file("home/.ssh"), hiddenSsh},
        {inHome, file("home/.ssh/keys"), hiddenSsh},
        {inHome, file("home/to_ssh"), " leads to \"" + file("home/.ssh") + "\", which" + hiddenSsh},
        {inHome, file("home/.config"), " lies in the hidden folder \"" + file("home/.config") + "\""},
        {inHome, file("home/.local/share"), " lies in the hidden folder \"" + file("home/.local") + "\""},
        {inHome, file("home/.local/share/client"), " is the data directory", true},
        {outside, m_base, " holds the data directory \"" + file("data") + "\""},
        {outside, file("data"), " is the data directory", true},
        {outside, "/etc/cron.d", " lies in the system folder \"/etc\""},
        {outside, "/usr/local/bin", " lies in the system folder \"/usr\""},
        {outside, "/var/tmp/x", " lies in the system folder \"/var\""},
        {outside, "/opt/tool", " lies in the system folder \"/opt\""},
        {outside, "/run/user/0/x", " lies in the system folder \"/run\""},
        {outside, "/usr", " is a system folder", true},
        {outside, file("home/to_etc/cron.d"), " leads to \"/etc/cron.d\", which lies in the system folder \"/etc\""},
        // Any folder that holds the home, wherever the data directory lies.
        {deepHome, file("people/users"), " holds the home folder " + ann},
        {deepHome, file("people"), " holds the home folder " + ann},
        {deepHome, file("to_users"), " leads to \"" + file("people/users") + "\", which holds the home folder " + ann},
        {deepHome, "/", " is a system folder", true},
        {linkedHome, file("people/users"), " holds the home folder " + ann},
        {outside, m_base + "/home/to_top", " leads to \"" + m_base + "\", which holds the data directory \"" +
                                              file("data") + "\""},
        // Where the user keeps things: a folder of the home, one under the
        // temp folder, a drive mounted for the user, a dotted name deeper down.
        {inHome, file("home/Sync"), ""},
        {inHome, file("home/Documents/New"), ""},
        {inHome, file("home/Sync/.hidden"), ""},
        {outside, file("tmpfolder/x"), ""},
        {outside, "/run/media/user/drive/Photos", ""},
        {deepHome, file("people/users/bob"), ""},
        {deepHome, file("people/users/ann/Sync"), ""},
        {linkedHome, file("to_ann/Sync"), ""},
    };
    for (const Case& c : cases) {
        const std::string why = c.why.empty() ? "" : "\"" + c.path + "\"" + c.why;
        const std::string tail = c.why.empty() || c.anyChooser ? "" : "; it was chosen on another computer";
        EXPECT_EQ(ovFromOsString(why + tail), c.check.checkChosenElsewhere(ovFromOsString(c.path))) << c.path;
    }
    // What the user chooses here passes the plain check.
    EXPECT_EQ(OvString(), inHome.check(wfile("home")));
    EXPECT_EQ(OvString(), inHome.check(wfile("home/.config")));
}

// A root that holds the data directory leaves it out, named relative to the
// root as the engine folds paths, the root given as named, folded, or
// through a link.
TEST_F(OvFsRootPathCheckTest, NamesTheDataDirectoryInsideARoot)
{
    namespace fs = std::filesystem;
    fs::create_directories(file("home/.local/share/client"));
    fs::create_symlink(file("home"), file("to_home"));
    const OvFsRootPathCheck rootCheck(ovFromOsString(file("home/.local/share/client")), nullptr, file("home"));
    OvString folded = wfile("home");
    OvFileNameHandler::toUpperCase(folded);
    for (const OvString& root : {wfile("home"), wfile("home/"), folded, wfile("to_home"), wfile("home/.local")})
        EXPECT_NE(OvString(), rootCheck.dataDirectoryWithin(root)) << ovToOsString(root);
    EXPECT_EQ(L".LOCAL/SHARE/CLIENT", rootCheck.dataDirectoryWithin(wfile("home")));
    EXPECT_EQ(L"SHARE/CLIENT", rootCheck.dataDirectoryWithin(wfile("home/.local")));
    for (const OvString& root : {wfile("home/Sync"), wfile("home/.local/share/client"),
                                 wfile("home/.local/share/client/sub"), wfile("data")})
        EXPECT_EQ(OvString(), rootCheck.dataDirectoryWithin(root)) << ovToOsString(root);
}

// A mapping from another computer beside the roots linked here: refused when,
// as its links lead and as the engine folds paths, it is a linked root's
// folder, lies in one or holds one, the linked folder itself reached through
// a link or not; a neighbour whose name only begins alike passes.
TEST_F(OvFsRootPathCheckTest, AMappingChosenElsewhereStaysApartFromTheRootsLinkedHere)
{
    namespace fs = std::filesystem;
    fs::create_directories(file("home/Sync/sub"));
    fs::create_directories(file("home/real/Mine"));
    fs::create_directories(file("home/real/Other"));
    fs::create_directories(file("home/Syncer"));
    fs::create_symlink(file("home/real"), file("home/via"));
    fs::create_symlink(file("home/Sync"), file("home/to_sync"));
    fs::create_symlink(file("home/Sync/sub"), file("home/to_sub"));
    const OvFsRootPathCheck rootCheck = check();
    // As the roots manager gives them: one linked through a link.
    const std::vector<OvString> linked = {wfile("home/Sync"), wfile("home/via/Mine")};
    OvString folded = wfile("home/Sync");
    OvFileNameHandler::toUpperCase(folded);

    struct Case {
        OvString path;
        const char* why;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {wfile("home/Sync"), " is"},
        {wfile("home/Sync/"), " is"},
        {folded, " is"},
        {wfile("home/to_sync"), " is"},
        {wfile("home/real/Mine"), " is"},
        {wfile("home/Sync/sub"), " lies inside"},
        {wfile("home/Sync/new/deeper"), " lies inside"},
        {wfile("home/to_sub"), " lies inside"},
        {wfile("home"), " holds"},
        {wfile("home/real"), " holds"},
        {wfile("home/Syncer"), ""},
        {wfile("home/real/Other"), ""},
        {wfile("home/New"), ""},
    };
    for (const Case& c : cases) {
        const std::string path = ovToOsString(c.path);
        const std::string why = ovToOsString(rootCheck.checkApartFrom(c.path, linked));
        if (!*c.why) {
            EXPECT_EQ("", why) << path;
            continue;
        }
        // Named without a trailing '/'.
        const std::string named = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
        EXPECT_EQ(0u, why.find("\"" + named + "\"" + c.why + " the folder \"")) << path << ": " << why;
        EXPECT_NE(std::string::npos, why.find("chosen on another computer")) << why;
    }
    EXPECT_EQ(OvString(), rootCheck.checkApartFrom(wfile("home/Sync"), {}));
}
