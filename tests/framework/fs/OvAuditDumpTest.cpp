/*
 * Writes audit dumps to temporary directories and compares the XML with a golden file or with
 * patterns. A dump is begun with a path, filled with nested elements and attributes, and completed
 * by its destructor, so each test keeps it in an inner block and reads the file only after that
 * block. OvDirAuditDump walks a directory tree and writes what it finds into a dump it's given. A
 * last test covers the texts for shell error codes.
 */
#include "OvAuditDump.h"

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvDirAuditDump.h"
#include "OvException.h"
#include "OvFileOp.h"
#include "OvPath.h"
#include "OvPathUtil.h"
#include "OvShellErrorText.h"
#include "OvTempDir.h"
#include "OvVersion.h"

namespace {

std::string goldenPath(const std::string& name)
{
    // Not __FILE__: compiler caches may rewrite it relative to the build.
    return std::string(OV_SOURCE_DIR) + "/tests/framework/fs/golden/" + name;
}

// The values that depend on the machine and the moment become "*".
std::string maskVariable(const std::string& xml)
{
    std::string out = std::regex_replace(xml, std::regex("time=\"[^\"]*\""), "time=\"*\"");
    std::smatch m;
    // Only the one os line is masked this way: doing it everywhere would also hide the attributes
    // the golden file is there to check.
    const std::regex osLine("(  <os[^\n]*/>)");
    if (std::regex_search(out, m, osLine)) {
        const std::string masked = std::regex_replace(m.str(1), std::regex("=\"[^\"]*\""), "=\"*\"");
        // The match refers to positions inside out, so the new text is put together in full before
        // it replaces out.
        out = m.prefix().str() + masked + m.suffix().str();
    }
    return out;
}

// A newline at the very end adds no empty entry: "a\nb\n" gives two lines.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // Without a further newline the length comes out larger than the text, and substr then
        // stops at the end.
        out.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

} // namespace

TEST(OvAuditDumpTest, WritesIndentedElementsAndEveryAttributeKindAsTheGoldenFile)
{
    OvTempDir dir;
    const std::string path = dir.file("sub/dir/audit.xml");
    {
        OvAuditDump dump;
        ASSERT_TRUE(dump.begin(ovFromOsString(path))) << "the missing directories are created";
        dump.beginElement(L"component");
        dump.addAttribute(L"name", L"sync");
        // The number attributes go in with different widths and signs, with values too large for
        // the next smaller type, such as 4000000000 for a signed 32-bit integer, so a narrowing
        // conversion would change the output.
        dump.addAttribute(L"count", 5);
        dump.addAttribute(L"neg", static_cast<int16_t>(-3));
        dump.addAttribute(L"on", true);
        dump.addAttribute(L"off", false);
        dump.addAttribute(L"u32", static_cast<uint32_t>(4000000000u));
        dump.addAttribute(L"i64", static_cast<int64_t>(-9000000000LL));
        dump.addAttribute(L"u64", static_cast<uint64_t>(18000000000000000000ULL));
        dump.addUnsignedAttribute(L"errno", -1);
        dump.addAttribute(L"text", OvString(L"say \"hi\" & <bye> 'now'"));
        dump.addAttribute(L"path", OvPath(L"/a/b"));
        dump.addAttribute(L"ver", OvVersion(1, 2, 3, 4, 5));
        dump.addAttributeIfDiffers(L"x", L"x", L"same");
        dump.addAttributeIfDiffers(L"y", L"x", L"differs");
        dump.beginElement(L"child");
        dump.addAttribute(L"n", 1);
        dump.endElement();
        dump.beginElement(L"empty"); // neither attributes nor children: not written
        dump.endElement();
        dump.beginElement(L"nested");
        dump.beginElement(L"leaf");
        dump.addAttribute(L"k", L"v");
        dump.endElement();
        dump.beginElement(L"deeper");
        dump.beginElement(L"leaf");
        dump.addAttribute(L"k", L"w");
        dump.endElement();
        // The leaf is already closed; these three calls close deeper, nested and component, in
        // that order.
        dump.endElement();
        dump.endElement();
        dump.endElement();
        // Destruction closes "audit".
    }
    // The masking applies to the written file only, so the golden file has to hold the "*" values
    // already.
    EXPECT_EQ(ovTestReadFile(goldenPath("audit_dump.xml")), maskVariable(ovTestReadFile(path)));
}

TEST(OvAuditDumpTest, HeaderCarriesTimeAndOsValuesAndAnEmptyDumpClosesAudit)
{
    OvTempDir dir;
    const std::string path = dir.file("audit.xml");
    {
        OvAuditDump dump;
        ASSERT_TRUE(dump.begin(ovFromOsString(path)));
        dump.beginElement(L"x");
        dump.endElement();
    }
    const std::vector<std::string> l = lines(ovTestReadFile(path));
    // The element x has neither attributes nor children and leaves no line, so only the
    // declaration, the audit start, the os line and the audit end remain.
    ASSERT_EQ(4u, l.size());
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", l[0]);
    EXPECT_TRUE(std::regex_match(l[1], std::regex("<audit version=\"5\\.2\\.0\\.0\\.0\" "
                                                  "time=\"[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\">")))
        << l[1];
    // Release and machine must not be empty (+), while node name and version may be (*).
    EXPECT_TRUE(std::regex_match(l[2], std::regex("  <os sysname=\"Linux\" nodename=\"[^\"]*\" release=\"[^\"]+\" "
                                                  "version=\"[^\"]*\" machine=\"[^\"]+\" />")))
        << l[2];
    EXPECT_EQ("</audit>", l[3]);
}

TEST(OvAuditDumpTest, BeginExtendsAnExistingDumpAndFailsWithoutAPlaceToWrite)
{
    OvTempDir dir;
    const std::string path = dir.file("audit.xml");
    ovTestWriteFile(path, "earlier\n");
    {
        OvAuditDump dump;
        ASSERT_TRUE(dump.begin(ovFromOsString(path)));
    }
    // Searching backwards from position 0 is a test for the start of the text: the old content
    // stays, and the new declaration follows it directly.
    EXPECT_EQ(0u, ovTestReadFile(path).rfind("earlier\n<?xml", 0));

    // A file where a directory is needed, and a name without a directory.
    ovTestWriteFile(dir.file("plain"), "x");
    for (const OvString& bad : {ovFromOsString(dir.file("plain/audit.xml")), OvString(L"audit.xml")}) {
        OvAuditDump dump;
        EXPECT_FALSE(dump.begin(bad)) << ovToOsString(bad);
        // A dump that failed to begin still accepts calls, so callers needn't guard each one; the
        // calls below must simply do nothing.
        EXPECT_FALSE(dump.hasOutput());
        dump.beginElement(L"ignored");
        dump.addAttribute(L"a", 1);
        dump.endElement();
    }
}

TEST(OvAuditDumpTest, DirectoryDumpListsTheTreeAndReportsTheDepthLimit)
{
    OvTempDir dir;
    const std::string root = dir.file("tree");
    // 101 levels below the root: the deepest is too deep to enter.
    std::string deep = root;
    for (int i = 1; i <= 101; ++i)
        deep += "/d";
    ASSERT_EQ(0, OvFileOp::mkdir(ovFromOsString(deep), true));
    ovTestWriteFile(root + "/f.txt", "hello");

    const std::string path = dir.file("audit.xml");
    {
        OvAuditDump dump;
        ASSERT_TRUE(dump.begin(ovFromOsString(path)));
        // A directory is reported before its contents because its attributes have to be written
        // before its child elements. The scanner works on the dump passed here and, being declared
        // later, is destroyed first.
        OvDirAuditDump scanner(dump, OvRecursiveDirectoryScanner::ReportDirectoryBeforeContents);
        scanner.dumpRoot(ovFromOsString(root));
        scanner.dumpRoot(ovFromOsString(dir.file("missing")));
    }
    const std::string xml = ovTestReadFile(path);
    // Entry paths as the scanner joins them.
    auto join = [](const std::string& d, const std::string& name) {
        OvString out;
        joinPath(ovFromOsString(d), ovFromOsString(name), out);
        return ovToOsString(out);
    };
    std::string deepJoined = root;
    // The expected path is built with the scanner's own join, one level at a time, so the test
    // doesn't depend on how separators are placed.
    for (int i = 1; i <= 101; ++i)
        deepJoined = join(deepJoined, "d");
    const std::string statAttrs = " created=\"[^\"]*\" modified=\"[^\"]+\" size=\"[0-9]+\" ino=\"[0-9]+\" attr=\"[^\"]*\"";
    // The temporary path can contain characters such as a dot that have a meaning in a pattern, so
    // they are escaped.
    auto quoted = [](const std::string& s) { return std::regex_replace(s, std::regex(R"([.\\^$|()\[\]{}*+?])"), R"(\$&)"); };
    EXPECT_TRUE(std::regex_search(xml, std::regex("\n  <fsroot path=\"" + quoted(root) + "\"" + statAttrs + ">\n")))
        << xml.substr(0, 600);
    EXPECT_TRUE(std::regex_search(
        xml, std::regex("\n    <file path=\"" + quoted(join(root, "f.txt")) + "\" created=\"[^\"]*\" modified=\"[^\"]+\" "
                        "size=\"5\" ino=\"[0-9]+\" attr=\"[^\"]*\" />\n")))
        << xml.substr(0, 1000);
    // The directory at level 101 is reported with an error in place of being entered, since the
    // limit is 100. The text has no variable parts, so a plain search is enough.
    EXPECT_NE(std::string::npos,
              xml.find("\n    <error path=\"" + deepJoined +
                       "\" err=\"interrupting scan at max depth, possible fs loop\" max_depth=\"100\" />\n"));
    // The missing root: its status error as a child of its fsroot.
    EXPECT_TRUE(std::regex_search(xml, std::regex("\n  <fsroot path=\"" + dir.file("missing") + "\">\n"
                                                  "    <error path=\"" + dir.file("missing") + "\" errno=\"2\" err=\"[^\"]+\" />\n"
                                                  "  </fsroot>\n")))
        << xml.substr(xml.size() > 400 ? xml.size() - 400 : 0);
    // "</audit>\n" is 9 characters long, so a difference of 0 means that nothing follows the
    // closing tag, even after the two errors.
    EXPECT_EQ(0u, xml.size() - xml.rfind("</audit>\n") - 9);
}

TEST(OvAuditDumpTest, ShellErrorTextNamesShellCodesInHexAndFallsBackToSystemText)
{
    struct Case {
        uint32_t code;
        OvString text;
    };
    // The code is shown in hexadecimal: 117 is 7 * 16 + 5, so 75, and 65652 is 65536 + 116, so
    // 10074. Code 5 isn't treated as a shell code and gets the system's text.
    const std::vector<Case> cases = {
        {117, L"Shell error 75 maybe (DE_OPCANCELLED: The operation was cancelled by the user, or silently cancelled "
              L"if the appropriate flags were supplied to SHFileOperation.)"},
        {0, L"Shell error 0 maybe (Success.)"},
        {65652, L"Shell error 10074 maybe (DE_ROOTDIR | ERRORONDEST: Destination is a root directory and cannot be renamed.)"},
        {5, formatErrorMessage(5)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, getShellErrorText(c.code)) << c.code;
    // The comparison above would also hold if both texts were empty, so this makes sure that there
    // is one.
    EXPECT_FALSE(getShellErrorText(5).empty());
    EXPECT_EQ(OvString::npos, getShellErrorText(5).find(L"Shell error"));
}
