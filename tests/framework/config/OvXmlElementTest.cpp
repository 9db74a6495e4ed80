/*
 * Tests the plain XML element tree: parseXmlFile reads a file into an element supplied by the
 * caller, which becomes the document element, and the getters then query the tree. The tests write
 * a file through XmlFile, parse it and compare names, texts, positions and exact messages. A
 * failed parse throws but leaves what was read so far in the target, which several tests inspect
 * afterwards. Malformed input, very deep nesting and several encodings are covered as well, and
 * escaping is tested on its own.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "OvException.h"
#include "OvTempDir.h"
#include "OvTestException.h"
#include "OvXmlElement.h"

namespace {

struct XmlFile {
    // Must stay declared before path, because members are initialized in order of declaration and
    // path is computed from dir.
    OvTempDir dir;
    OvString path;
    explicit XmlFile(const std::string& content) : path(dir.wfile("doc.xml"))
    {
        ovTestWriteFile(dir.file("doc.xml"), content);
    }
};

} // namespace

TEST(OvXmlElementTest, ParsesDocumentElementIntoTarget)
{
    XmlFile f("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<version a=\"1\">\n"
              "  <exec name=\"one\" size=\"12\"/>\n"
              "  <exec name=\"two\">t&amp;x \xc3\xa9</exec>\n"
              "</version>\n");
    OvXmlElement root;
    // Text set before the parse shows whether the parser replaces or extends it.
    root.setText(L"kept:");
    parseXmlFile(root, f.path);

    EXPECT_EQ(root.getName(), L"version");
    EXPECT_EQ(root.getPosition(), f.path);
    EXPECT_EQ(root.getLine(), 2);
    ASSERT_EQ(root.getAttributes().size(), 1u);
    EXPECT_EQ(*root.getAttribute(L"a", true), L"1");
    ASSERT_EQ(root.getChildNodes().size(), 2u);
    // White space between the children is the document element's own text,
    // appended to what the target held.
    EXPECT_EQ(root.getText(), L"kept:\n  \n  \n");

    const OvXmlElement* second = root.getChildNodes()[1].get();
    EXPECT_EQ(second->getParent(), &root);
    EXPECT_EQ(second->getText(), L"t&x \u00e9");
    EXPECT_EQ(second->getLine(), 4);
    // getChild returns the first match; only the first exec has a size attribute.
    EXPECT_EQ(root.getChild(L"exec")->getIntAttribute(L"size"), 12);
    EXPECT_EQ(root.findChildByAttribute(L"/exec", L"name", L"two"), second);
    // The path exists but no element has this value, which gives null. A path that matches nothing
    // at all throws instead.
    EXPECT_EQ(root.findChildByAttribute(L"exec", L"name", L"three"), nullptr);
    // A second parse replaces children and attributes.
    parseXmlFile(root, f.path);
    EXPECT_EQ(root.getChildNodes().size(), 2u);
    EXPECT_EQ(root.getAttributes().size(), 1u);
}

TEST(OvXmlElementTest, ParseFailuresNamePathAndPosition)
{
    {
        OvXmlElement root;
        const OvString missing = L"/nonexistent/dir/none.xml";
        try {
            parseXmlFile(root, missing);
            FAIL() << "no exception";
        } catch (const OvIoException& e) {
            // For a file that cannot be opened the message is the path alone, without a position.
            EXPECT_EQ(e.getMessage(), missing);
        }
    }
    {
        XmlFile f("<a>\n  <b>\n</a>\n");
        OvXmlElement root;
        const OvString msg = ovTestMessageOf<OvXmlParseException>([&] { parseXmlFile(root, f.path); });
        EXPECT_EQ(msg, L"Name in ETag doesn't match name in STag (" + f.path + L": line 3, column 3)");
        // What was read before the failure stays.
        ASSERT_EQ(root.getChildNodes().size(), 1u);
        EXPECT_EQ(root.getChildNodes()[0]->getName(), L"b");
    }
    {
        XmlFile f("<?xml version=\"1.0\"?>\n<a>\n  <?render now?>\n  <b/>\n</a>\n");
        OvXmlElement root;
        const OvString msg = ovTestMessageOf<OvXmlParseException>([&] { parseXmlFile(root, f.path); });
        // The position is the end of the instruction: two blanks plus the fourteen characters of
        // \"<?render now?>\" make 16.
        EXPECT_EQ(msg, L"Unsupported Content (" + f.path + L": line 3, column 16)");
        // Nothing after the refused content is read.
        EXPECT_TRUE(root.getChildNodes().empty());
    }
}

TEST(OvXmlElementTest, MalformedDocumentsFailAsParseErrors)
{
    // Each of these once crashed or hung the reader (unterminated comments,
    // CDATA sections and processing instructions at the end of the input), or
    // was taken for a file that cannot be opened (0 to 2 bytes).
    const std::string billionLaughs = "<!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\">"
                                      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                                      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                                      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                                      "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
                                      "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
                                      "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
                                      "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>"
                                      "<d>&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;</d>";
    // The entity document is tiny but grows tenfold per level: a is 10 characters, b 100, and so
    // on to h with 10^8, so ten references to h would expand to 10^9 characters. It has to be
    // refused, not expanded. The input with an embedded NUL is built with an explicit length of 8,
    // since the plain constructor would stop at the NUL.
    const std::string inputs[] = {
        "", "<", "<c", "<c><?", "?f>", "<c><!--", "<c><![CDATA[", "<c><?x", "<c>&", "<c>&#0;</c>",
        "<c a='1' a='2'/>", "<c/>junk", "<!DOCTYPE c SYSTEM \"/etc/passwd\"><c>&x;</c>", billionLaughs,
        std::string("<c>\0</c>", 8), "\xff\xfe<\0", "<c>\xc3</c>",
    };
    for (const std::string& input : inputs) {
        XmlFile f(input);
        OvXmlElement root;
        try {
            parseXmlFile(root, f.path);
            // ADD_FAILURE records the problem and lets the loop go on, so one run shows every
            // input that was wrongly accepted. An exception of another type is not caught here and
            // fails the test.
            ADD_FAILURE() << "accepted: " << testing::PrintToString(input);
        } catch (const OvXmlParseException& e) {
            // Every failure names the file and a position.
            EXPECT_NE(e.getMessage().find(L" (" + f.path + L": line "), OvString::npos) << ovToOsString(e.getMessage());
        }
    }
    XmlFile empty("");
    OvXmlElement root;
    EXPECT_EQ(ovTestMessageOf<OvXmlParseException>([&] { parseXmlFile(root, empty.path); }),
              L"no element found (" + empty.path + L": line 1, column 0)");
}

TEST(OvXmlElementTest, DeepNestingIsReadAndFreedWithoutRecursion)
{
    // Deep enough that deleting the tree recursively runs off the stack.
    const int depth = 300000;
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    XmlFile f(text);
    // Held by pointer so that the test can destroy the tree at a chosen point, with reset at the
    // end.
    auto root = std::make_unique<OvXmlElement>();
    parseXmlFile(*root, f.path);
    const OvXmlElement* e = root.get();
    // Starts at 1 because root is itself the outermost <a>. The walk is a loop for the same reason
    // the deletion must not recurse.
    int levels = 1;
    for (; !e->getChildNodes().empty(); ++levels)
        e = e->getChildNodes().front().get();
    EXPECT_EQ(levels, depth);
    parseXmlFile(*root, f.path); // replacing the content frees the old tree
    root.reset();
}

TEST(OvXmlElementTest, PositionsAreTheEndOfWhatWasReported)
{
    // Columns count characters, also in UTF-16 and across multi-byte UTF-8;
    // a start tag over two lines is placed at its end.
    XmlFile utf8("<r>\xc3\xa9\xe2\x82\xac<e\n   a=\"\xc3\xa9\"/></r>");
    OvXmlElement root;
    parseXmlFile(root, utf8.path);
    EXPECT_EQ(root.getText(), L"\u00e9\u20ac");
    const OvXmlElement* e = root.getChild(L"e");
    // The second line is three blanks, a=\"é\" and \"/>\", which is 10 characters; counting bytes
    // would give 11, since é takes two in UTF-8.
    EXPECT_EQ(e->getLine(), 2);
    EXPECT_EQ(e->getColumn(), 10);
    EXPECT_EQ(*e->getAttribute(L"a", true), L"\u00e9");

    XmlFile latin1("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r>\xe9\xa9<e/></r>");
    OvXmlElement latinRoot;
    parseXmlFile(latinRoot, latin1.path);
    EXPECT_EQ(latinRoot.getText(), L"\u00e9\u00a9");
    // Three characters of <r>, two of text and four of <e/> add up to 9.
    EXPECT_EQ(latinRoot.getChild(L"e")->getColumn(), 9);

    // A little-endian byte order mark; the loop then writes each ASCII character as its byte
    // followed by a zero byte.
    std::string utf16 = "\xff\xfe";
    for (char c : std::string("<r>\r\n<e/>\n<?x?></r>")) {
        utf16 += c;
        utf16 += '\0';
    }
    XmlFile wide(utf16);
    OvXmlElement wideRoot;
    EXPECT_EQ(ovTestMessageOf<OvXmlParseException>([&] { parseXmlFile(wideRoot, wide.path); }),
              L"Unsupported Content (" + wide.path + L": line 3, column 5)");
    ASSERT_EQ(wideRoot.getChildNodes().size(), 1u);
    EXPECT_EQ(wideRoot.getChildNodes()[0]->getLine(), 2);
    EXPECT_EQ(wideRoot.getChildNodes()[0]->getColumn(), 4);
    EXPECT_EQ(wideRoot.getText(), L"\n\n");
}

TEST(OvXmlElementTest, AttributeGettersAndTheirMessages)
{
    XmlFile f("<r>\n<e empty=\"\" n=\"12\" bad=\"12x\" x=\"x\" neg=\" -7\" big=\"99999999999\"/>\n</r>");
    OvXmlElement root;
    parseXmlFile(root, f.path);
    const OvXmlElement* e = root.getChild(L"e");
    // Column 64 is the length of the whole start tag of e, so editing its attributes means
    // adjusting this number.
    const OvString where = L"Invalid config element: e (" + f.path + L": line 2, column 64): ";

    EXPECT_EQ(e->getAttribute(L"empty", false), nullptr);
    EXPECT_EQ(e->getAttribute(L"missing", false), nullptr);
    EXPECT_EQ(e->getIntAttribute(L"n"), 12);
    EXPECT_EQ(e->getIntAttribute(L"neg"), -7);
    // A number beyond the range is clamped to INT32_MAX here, whereas OvConfigElement refuses it
    // with an exception.
    EXPECT_EQ(e->getIntAttribute(L"big"), INT32_MAX);

    struct Case {
        const wchar_t* name;
        OvString message;
    };
    const Case cases[] = {
        {L"empty", where + L"Required atrribute not found: empty"},
        {L"missing", where + L"Required atrribute not found: missing"},
        {L"bad", where + L"Integer value required: bad=\"12x\""},
        {L"x", where + L"Integer value required: x=\"x\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ovTestMessageOf<OvXmlElementException>([&] { e->getIntAttribute(c.name); }), c.message) << c.name;
}

TEST(OvXmlElementTest, ChildrenByPathDepthFirst)
{
    XmlFile f("<r><a><b i=\"1\"/><b i=\"2\"/></a><c/><a><b i=\"3\"/></a></r>");
    OvXmlElement root;
    parseXmlFile(root, f.path);
    std::vector<const OvXmlElement*> found;
    // Leading slashes are ignored, and matches are gathered under every a, not only the first, in
    // document order.
    root.getChildren(L"//a/b", found);
    ASSERT_EQ(found.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(found[i]->getIntAttribute(L"i"), i + 1);
    // An empty path selects the element itself. The three earlier matches are gone, so the output
    // vector is cleared first.
    root.getChildren(L"", found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], &root);
    EXPECT_EQ(ovTestMessageOf<OvXmlElementException>([&] { root.getChildren(L"/a/x", found); }),
              L"Required element not found: a/x");
    EXPECT_EQ(ovTestMessageOf<OvXmlElementException>([&] { root.findChildByAttribute(L"z", L"i", L"1"); }),
              L"Required element not found: z");
}

TEST(OvXmlElementTest, EscapeReplacesMarkupCharactersOnce)
{
    struct Case {
        OvString in, out;
    };
    // The ampersand that a replacement brings in is not escaped again: \"<\" becomes \"&lt;\" and
    // not \"&amp;lt;\". Input that already looks escaped gets no special treatment, so \"&amp;\"
    // turns into \"&amp;amp;\". Other characters, including control characters, pass through
    // unchanged.
    const Case cases[] = {
        {L"a<b & 'c'", L"a&lt;b &amp; &apos;c&apos;"},
        {L"\"x\">", L"&quot;x&quot;&gt;"},
        {L"&amp;", L"&amp;amp;"},
        {L"\u00e9\t\x01", L"\u00e9\t\x01"},
        {L"", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xmlEscape(c.in), c.out);
}
