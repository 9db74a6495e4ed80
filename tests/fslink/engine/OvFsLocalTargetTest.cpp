// Server names as local names, and the check a target of the remote road
// passes before any disk call: whatever a name says and whatever links stand
// below the root, nothing outside the root is ever named.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "OvFsLocalTarget.h"
#include "OvString.h"
#include "OvTempDir.h"

// Each row pairs a server name with the exact local name expected, then passes root plus that name
// to check(), so the two functions are held to agree: whatever localName() returns must be a
// component check() accepts.
TEST(OvFsLocalTargetTest, EveryServerNameBecomesOneNameInsideItsFolder)
{
    // A high surrogate followed by an ordinary letter has no partner, so it must become one
    // underscore while its neighbours stay.
    const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
    const wchar_t loneLow[] = {static_cast<wchar_t>(0xDC00), L'x', 0};
    // A high surrogate followed by a low one is a complete pair and must come through unchanged.
    const wchar_t pair[] = {L'p', static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00), 0};
    // The explicit length keeps the character after the NUL; built from the pointer alone, the
    // string would end at "a".
    const OvString withNul(L"a\0b", 3);
    struct Case {
        OvString server;
        OvString local;
    };
    // Replacement goes character by character: the seven forbidden characters after "q" give seven
    // underscores. Dots are replaced only when the whole name is "." or "..", so "..." and the
    // dots in "..\..\etc" survive.
    const std::vector<Case> cases = {
        {L"", L"_"},
        {L".", L"_"},
        {L"..", L"__"},
        {L"...", L"..."},
        {L"a/b", L"a_b"},
        {L"..\\..\\etc", L".._.._etc"},
        {L"q?<>:*|\"", L"q_______"},
        {withNul, L"a_b"},
        {lone, L"a_b"},
        {loneLow, L"_x"},
        {pair, pair},
        {L"report.txt", L"report.txt"},
    };
    OvTempDir dir;
    const OvString root = dir.wpath();
    for (const Case& c : cases) {
        SCOPED_TRACE(ovToOsString(c.server));
        const OvString local = OvFsLocalTarget::localName(c.server);
        EXPECT_EQ(c.local, local);
        // Whatever came in, the name lands directly inside the root.
        EXPECT_EQ(OvString(), OvFsLocalTarget::check(root, root + L"/" + local));
    }
}

TEST(OvFsLocalTargetTest, ATargetOutsideItsRootOrThroughALinkIsRefusedBeforeAnyDiskCall)
{
    namespace fs = std::filesystem;
    OvTempDir dir;
    // Resolving the temporary directory first leaves the two links made below as the only ones on
    // the tested paths.
    const std::string base = fs::canonical(dir.path()).string();
    fs::create_directories(base + "/root/folder");
    fs::create_directories(base + "/outside");
    fs::create_symlink(base + "/outside", base + "/root/jump");
    // Nothing creates outside/file, so this link dangles; it must be refused even though following
    // it finds nothing.
    fs::create_symlink(base + "/outside/file", base + "/root/folder/link");
    ovTestWriteFile(base + "/root/plain", "x");
    const OvString root = ovFromOsString(base + "/root");
    const wchar_t loneName[] = {L'/', L'a', static_cast<wchar_t>(0xDBFF), 0};
    struct Case {
        const char* name;
        OvString target;
        bool refused;
    };
    // "up inside" would resolve to root/plain, yet is refused: a ".." component is enough,
    // wherever it leads. The "2/file" row catches a plain prefix comparison that forgets the
    // separator.
    const std::vector<Case> cases = {
        {"a new file in the root", root + L"/new.txt", false},
        {"a new file in a new folder", root + L"/made/new.txt", false},
        {"in a real folder, backslashes", root + L"\\folder\\new.txt", false},
        {"the root itself", root, true},
        {"the root with a separator", root + L"/", true},
        {"beside the root, sharing its prefix", root + L"2/file", true},
        {"up and out", root + L"/../outside/file", true},
        {"up inside", root + L"/folder/../plain", true},
        {"a dot component", root + L"/./plain", true},
        {"an empty component", root + L"//plain", true},
        {"through a link to a folder outside", root + L"/jump/file", true},
        {"a link as the target", root + L"/folder/link", true},
        {"through a file", root + L"/plain/file", true},
        {"a name too long", root + L"/" + OvString(256, L'n'), true},
        {"a lone surrogate", root + loneName, true},
        {"another root", ovFromOsString(base + "/outside/file"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OvString why = OvFsLocalTarget::check(root, c.target);
        // An empty string from check() means accepted; otherwise it holds the reason.
        EXPECT_EQ(c.refused, !why.empty()) << ovToOsString(why);
    }
    // A too-long path made of names of fitting length is refused for its length.
    OvString deep = root;
    // Twenty rounds add 20 * 251 = 5020 characters, past Linux's 4096-byte path limit, while each
    // 250-character name stays under the 255 limit.
    for (int i = 0; i < 20; ++i)
        deep += L"/" + OvString(250, L'd');
    EXPECT_FALSE(OvFsLocalTarget::check(root, deep).empty());
    // The refusal names the target, for the log line.
    const OvString why = OvFsLocalTarget::check(root, root + L"/jump/file");
    EXPECT_NE(OvString::npos, why.find(root + L"/jump/file"));
}
