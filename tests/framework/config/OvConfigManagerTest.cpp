/*
 * Drives the configuration manager from outside: XML files go into a temporary directory, are
 * loaded, and are then judged by the resulting element tree, the listeners called and the exact
 * exception texts. The tests share the one manager that instance() returns, so each sets up the
 * properties and files it depends on. Data runs from setProperties and the written files through
 * load, which merges included files and replaces property references, to getRoot and the
 * listeners. A listener is connected while it exists, so scope and order of declaration decide who
 * is called and when.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "OvConfigElement.h"
#include "OvConfigListener.h"
#include "OvConfigManager.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvTempDir.h"
#include "OvTestException.h"
#include "OvTestLogCapture.h"

namespace {

// A component that reads its section through the given reader.
class TestListener : public OvConfigListener {
public:
    using Reader = std::function<void(const OvConfigElement&)>;
    // Constructing the base with a name is enough for load to call this object; no test registers
    // it in a separate step. Readers may capture locals of the test by reference, so those locals
    // must be declared before the listener and outlive it.
    TestListener(const OvString& name, Reader reader) : OvConfigListener(name), m_reader(std::move(reader)) {}
    void configure(const OvConfigElement& root) override
    {
        // Counted before the reader runs, so a call whose reader throws still shows up in the
        // counter.
        ++configured;
        m_reader(root);
    }
    void reconfigure(const OvConfigElement& root) override
    {
        ++reconfigured;
        m_reader(root);
    }
    int configured = 0;
    int reconfigured = 0;

private:
    Reader m_reader;
};

class OvConfigManagerTest : public ::testing::Test {
protected:
    OvConfigManager& mgr = OvConfigManager::instance();
    // gtest builds a new fixture object for each test, so the directory object is not shared
    // between tests as the manager is.
    OvTempDir dir;

    // Returns the wide form of the path, which load takes and messages quote; the narrow form
    // serves only for writing. Tests that write one name repeatedly count on the old content being
    // replaced.
    OvString write(const std::string& name, const std::string& content)
    {
        ovTestWriteFile(dir.file(name), content);
        return dir.wfile(name);
    }
    // Builds the prefix that element exceptions put before their own text. The position is the end
    // of the start tag: two blanks and the ten characters of <include/> give column 12.
    OvString where(const OvString& element, const OvString& file, int line, int column)
    {
        return L"Invalid config element: " + element + L" (" + file + L": line " + std::to_wstring(line) +
               L", column " + std::to_wstring(column) + L"): ";
    }
};

} // namespace

TEST_F(OvConfigManagerTest, FixtureWithIncludeAndPropertiesReachesListeners)
{
    // LogName refers to a property defined on the line before it. The order matters, because a
    // value is resolved while its line is read.
    mgr.setProperties(L"DataDirectory=" + dir.wpath() + L"\nLogName=${DataDirectory}/ov1.log\n");
    const OvString more = write("more.conf", "<?xml version=\"1.0\"?>\n"
                                             "<other>\n"
                                             "  <beta dir=\"${DataDirectory}\"/>\n"
                                             "  <gamma/>\n"
                                             "</other>\n");
    const OvString main = write("main.conf", "<?xml version=\"1.0\"?>\n"
                                             "<conf version=\"ignored\">\n"
                                             "  <alpha file=\"${LogName}\" count=\" 42\" on=\"true\" off=\"\">"
                                             "log ${LogName} ${LogName}</alpha>\n"
                                             "  <include file_name=\"more.conf\"/>\n"
                                             "  <omega/>\n"
                                             "</conf>\n");
    // The variables start with values that differ from the expected ones, off with true for
    // example, so a reader that never ran or left a variable alone is noticed.
    OvString file, beta, text;
    int count = 0;
    bool on = false, off = true;
    std::vector<OvString> order;
    TestListener first(L"First", [&](const OvConfigElement& root) {
        const OvConfigElement* alpha = root.getChild(L"alpha", true);
        file = alpha->getAttribute(L"file", true);
        count = alpha->getIntAttribute(L"count", true);
        on = alpha->getBoolAttribute(L"on", true);
        // The attribute is present but empty, which counts as absent, so the default false is
        // returned instead of a complaint about a malformed boolean.
        off = alpha->getBoolAttribute(L"off", false, false);
        text = alpha->getText();
        order.push_back(L"First");
    });
    TestListener second(L"Second", [&](const OvConfigElement& root) {
        // A leading slash in the path makes no difference. The beta element comes from the
        // included file, yet it is found directly under the root.
        beta = root.getChild(L"/beta", true)->getAttribute(L"dir", true);
        order.push_back(L"Second");
    });

    mgr.load(main);

    EXPECT_EQ(mgr.getPath(), main);
    // Listeners are called in the order in which they were constructed.
    EXPECT_EQ(order, (std::vector<OvString>{L"First", L"Second"}));
    EXPECT_EQ(file, dir.wpath() + L"/ov1.log");
    // The file holds \" 42\" with a leading blank, which integer reading accepts.
    EXPECT_EQ(count, 42);
    EXPECT_TRUE(on);
    EXPECT_FALSE(off);
    EXPECT_EQ(beta, dir.wpath());
    // Only the first reference to a property is replaced; in text an
    // unresolved one simply stays.
    EXPECT_EQ(text, L"log " + dir.wpath() + L"/ov1.log ${LogName}");

    // The included file's children come before the include element, and keep
    // their own file as position; the document elements are not represented.
    const OvConfigElement& root = mgr.getRoot();
    EXPECT_EQ(root.getName(), L"");
    EXPECT_TRUE(root.getAttributes().empty());
    std::vector<OvString> names;
    for (const auto& c : root.getChildNodes())
        names.push_back(c->getName());
    EXPECT_EQ(names, (std::vector<OvString>{L"alpha", L"beta", L"gamma", L"include", L"omega"}));
    EXPECT_EQ(root.getChild(L"beta")->getPosition(), more);
    EXPECT_EQ(root.getChild(L"beta")->getLine(), 3);
    EXPECT_EQ(root.getChild(L"omega")->getPosition(), main);

    // A second load rebuilds the tree and calls every listener again;
    // the reconfigure flag selects the other entry point.
    mgr.load(OvString(), false, true);
    // The empty path passed to load stands for the file loaded last, so the same document was read
    // again and only the reconfigure counter moved.
    EXPECT_EQ(first.configured, 1);
    EXPECT_EQ(first.reconfigured, 1);
    // Still five children, not ten: the old tree is dropped before the file is read again.
    EXPECT_EQ(mgr.getRoot().getChildNodes().size(), 5u);
    {
        TestListener late(L"Late", [](const OvConfigElement&) {});
        mgr.load();
        EXPECT_EQ(late.configured, 1);
    }
    mgr.load(); // the destroyed listener is no longer called
    // Of the four loads, one went to reconfigure, which leaves three configure calls: the first
    // load, the one inside the block and the one after it.
    EXPECT_EQ(second.configured, 3);
}

TEST_F(OvConfigManagerTest, GetterFailuresCarryExactTexts)
{
    const OvString path = write("getters.conf", "<conf>\n"
                                                "<e empty=\"\" b=\"TRUE\" i1=\"4x2\" i2=\"42 \" i3=\"99999999999\" "
                                                "p=\"${Missing}\" twice=\"${Twice}/${Twice}\"/>\n"
                                                "</conf>\n");
    mgr.setProperties(L"Twice=t");
    mgr.load(path);
    const OvConfigElement* e = mgr.getRoot().getChild(L"e");
    ASSERT_NE(e, nullptr);
    const OvString at = where(L"e", path, 2, 98);

    struct Case {
        const char* what;
        std::function<void()> call;
        OvString message;
    };
    // A false required flag only excuses a missing value: \"TRUE\", \"4x2\" and \"42 \" are
    // present but malformed and still throw. In the second case required wins over the default of
    // 1. The last message shows the path without its leading slash and has no position prefix.
    const Case elementCases[] = {
        {"missing required", [&] { e->getAttribute(L"absent", true); }, at + L"Required attribute not found: absent"},
        {"empty required", [&] { e->getIntAttribute(L"empty", true, 1); }, at + L"Required attribute not found: empty"},
        {"bad boolean", [&] { e->getBoolAttribute(L"b", false); }, at + L"Boolean value required: b=\"TRUE\""},
        {"bad integer", [&] { e->getIntAttribute(L"i1", false); }, at + L"Invalid i1 value 4x2\n"},
        {"trailing blank", [&] { e->getIntAttribute(L"i2", false); }, at + L"Invalid i2 value 42 \n"},
        {"out of range", [&] { e->getIntAttribute(L"i3", false); }, at + L"Invalid i3 value 99999999999\n"},
        {"required child", [&] { mgr.getRoot().getChild(L"/a/b", true); }, L"Required element not found: a/b"},
    };
    for (const Case& c : elementCases)
        EXPECT_EQ(ovTestMessageOf<OvConfigElementException>(c.call), c.message) << c.what;

    // A reference that cannot be resolved is an error in an attribute, while in text it stays as
    // it is. With Twice=t the value \"${Twice}/${Twice}\" becomes \"t/${Twice}\" after its single
    // replacement, and the message quotes that intermediate value.
    const Case invalidCases[] = {
        {"never set", [&] { e->getAttribute(L"p", false); },
         L"Can't resolve property in attribute p for value '${Missing}' (for context 'default')"},
        {"second reference", [&] { e->getAttribute(L"twice", false); },
         L"Can't resolve property in attribute twice for value 't/${Twice}' (for context 'default')"},
    };
    for (const Case& c : invalidCases)
        EXPECT_EQ(ovTestMessageOf<OvInvalidConfigException>(c.call), c.message) << c.what;

    // Absent optional items give the defaults; nothing optional throws.
    EXPECT_EQ(e->getAttribute(L"empty", false, L"dflt"), L"dflt");
    EXPECT_EQ(e->getIntAttribute(L"absent", false, 7), 7);
    EXPECT_TRUE(e->getBoolAttribute(L"absent", false, true));
    // The vector starts with an element in it to show that getChildren clears its output even when
    // nothing matches.
    std::vector<const OvConfigElement*> found{e};
    mgr.getRoot().getChildren(L"a/b", found, false);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(mgr.getRoot().getChild(L"a/b"), nullptr);
}

TEST_F(OvConfigManagerTest, IntegerReadingAcceptsOnlyOneWholeNumber)
{
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    // The limits are those of a 32-bit signed integer: -2147483648 is read, 2147483648 is refused
    // and not clamped. A blank is allowed before the number but not after it. The value column is
    // unused where ok is false.
    const Case cases[] = {
        {"42", true, 42},   {" 42", true, 42}, {"+5", true, 5},       {"-2147483648", true, INT32_MIN},
        {"42 ", false, 0},  {"4x2", false, 0}, {"2147483648", false, 0}, {"x", false, 0},
    };
    for (const Case& c : cases) {
        const OvString path = write("int.conf", std::string("<conf><e v=\"") + c.text + "\"/></conf>");
        mgr.load(path);
        // Fetched again after each load, because a load replaces the tree and earlier element
        // pointers no longer belong to it.
        const OvConfigElement* e = mgr.getRoot().getChild(L"e");
        if (c.ok) {
            EXPECT_EQ(e->getIntAttribute(L"v", true), c.value) << c.text;
        } else {
            EXPECT_THROW(e->getIntAttribute(L"v", true), OvConfigElementException) << c.text;
        }
    }
}

TEST_F(OvConfigManagerTest, LoadFailuresEndTheLoad)
{
    const OvString missing = dir.wfile("nowhere.conf");
    EXPECT_EQ(ovTestMessageOf<OvConfigFileOpenException>([&] { mgr.load(missing); }), L"File open failed: " + missing);

    const OvString broken = write("broken.conf", "<conf>\n  <a>\n</conf>\n");
    // A mismatched end tag is reported just before its \">\": the six characters of \"</conf\"
    // give column 6.
    EXPECT_EQ(ovTestMessageOf<OvConfigParseException>([&] { mgr.load(broken); }),
              L"Name in ETag doesn't match name in STag (" + broken + L": line 3, column 6)");
    // The tree holds what was read before the failure.
    EXPECT_NE(mgr.getRoot().getChild(L"a"), nullptr);

    const OvString pi = write("pi.conf", "<conf>\n<?tool x?>\n</conf>\n");
    // rfind with start position 0 can only match at the beginning, so this compares the prefix and
    // leaves line and column open.
    EXPECT_EQ(ovTestMessageOf<OvConfigParseException>([&] { mgr.load(pi); }).rfind(L"Unsupported Content (" + pi, 0), 0u);

    const OvString noName = write("noname.conf", "<conf>\n  <include/>\n</conf>\n");
    EXPECT_EQ(ovTestMessageOf<OvConfigElementException>([&] { mgr.load(noName); }),
              where(L"include", noName, 2, 12) + L"Required attribute not found: file_name");

    const OvString lost = write("lost.conf", "<conf><include file_name=\"gone.conf\"/></conf>");
    // The name is looked up next to the including file, and the message shows the combined path,
    // not the bare name from the attribute.
    EXPECT_EQ(ovTestMessageOf<OvConfigFileOpenException>([&] { mgr.load(lost); }),
              L"File open failed: " + dir.wfile("gone.conf"));

    // A failure inside an included file names that file.
    write("bad-inner.conf", "<x>\n<y></x>\n");
    const OvString outer = write("outer.conf", "<conf><include file_name=\"bad-inner.conf\"/></conf>");
    EXPECT_EQ(ovTestMessageOf<OvConfigParseException>([&] { mgr.load(outer); }),
              L"Name in ETag doesn't match name in STag (" + dir.wfile("bad-inner.conf") + L": line 2, column 6)");
}

TEST_F(OvConfigManagerTest, TruncatedOrMalformedFilesFailTheLoadAndNeverCrash)
{
    // A configuration cut short by a crash or a full disk: each of these once
    // crashed or hung the reader, or (0 to 2 bytes) was reported as a file
    // that cannot be opened.
    const char* inputs[] = {"", "<", "<c", "<c><?", "?f>", "<c><!--", "<c><![CDATA[", "<c><?x",
                            "<c><a x=\"${", "<conf><include file_name=\"x.conf\""};
    for (const char* input : inputs) {
        const OvString path = write("cut.conf", input);
        // The last input breaks off inside an include tag. It must fail as a parse error and not
        // as a file that cannot be opened, so an include is followed only once its tag is
        // complete.
        EXPECT_NE(ovTestMessageOf<OvConfigParseException>([&] { mgr.load(path); }).find(L" (" + path + L": line "),
                  OvString::npos)
            << input;
    }
    // The same inside an included file names that file.
    write("cut.conf", "<c><!--");
    // The expected column is where the unfinished comment starts, after the three characters of
    // \"<c>\", and the line is counted within cut.conf, not within outer.conf.
    const OvString outer = write("outer.conf", "<conf>\n<include file_name=\"cut.conf\"/>\n</conf>");
    EXPECT_EQ(ovTestMessageOf<OvConfigParseException>([&] { mgr.load(outer); }),
              L"unclosed token (" + dir.wfile("cut.conf") + L": line 1, column 3)");
    const OvString empty = write("empty.conf", "");
    EXPECT_EQ(ovTestMessageOf<OvConfigParseException>([&] { mgr.load(empty); }),
              L"no element found (" + empty + L": line 1, column 0)");
}

TEST_F(OvConfigManagerTest, ReloadGivesTheSameTreeAsTheFirstLoad)
{
    mgr.setProperties(L"ReloadDir=/data");
    write("inc.conf", "<x>\ninner ${ReloadDir}\n<b/>\n</x>");
    const OvString path = write("reload.conf", "<conf>\n  top ${ReloadDir}\n  <a v=\"${ReloadDir}\">t</a>\n"
                                               "  <include file_name=\"inc.conf\"/>\n</conf>\n");
    // The whole tree as text: names, attributes, positions and texts.
    std::function<void(const OvConfigElement&, std::wostringstream&)> print = [&](const OvConfigElement& e,
                                                                                std::wostringstream& out) {
        // Line and column are part of the output, so a position that drifted between two loads
        // would make the strings differ.
        out << L'<' << e.getName() << L' ' << e.getLine() << L':' << e.getColumn();
        for (const auto& a : e.getAttributes())
            out << L' ' << a.first << L'=' << a.second;
        out << L'>' << e.getText();
        for (const auto& c : e.getChildNodes())
            print(*c, out);
        out << L"</>";
    };
    std::wostringstream first, second;
    mgr.load(path);
    print(mgr.getRoot(), first);
    // The included file's text joins the root's text at the place of the include: \"\\n  top
    // /data\\n  \", \"\\n  \", then \"\\ninner /data\\n\" and \"\\n\" from inc.conf, and a last
    // \"\\n\". Both references to ReloadDir are replaced although one pass replaces a name once,
    // so pieces are substituted before they are joined.
    EXPECT_EQ(mgr.getRoot().getText(), L"\n  top /data\n  \n  \ninner /data\n\n\n");
    mgr.load();
    print(mgr.getRoot(), second);
    EXPECT_EQ(first.str(), second.str());
}

TEST_F(OvConfigManagerTest, IncludeCyclesEndWithAConfigException)
{
    // Self inclusion, a cycle through a second file, and one spelled with a
    // different relative path all stop instead of nesting without end.
    write("self.conf", "<conf><a/><include file_name=\"self.conf\"/></conf>");
    write("ping.conf", "<conf><include file_name=\"pong.conf\"/></conf>");
    write("pong.conf", "<conf><include file_name=\"./ping.conf\"/></conf>");
    ::mkdir(dir.file("sub").c_str(), 0700);
    // The \"../\" only leads back to up.conf if it is resolved against the directory of down.conf,
    // the file that contains the include. Against any other base the load would end with an open
    // failure instead.
    write("sub/down.conf", "<conf><include file_name=\"../up.conf\"/></conf>");
    write("up.conf", "<conf><include file_name=\"sub/down.conf\"/></conf>");
    for (const char* name : {"self.conf", "ping.conf", "up.conf"}) {
        const OvString msg = ovTestMessageOf<OvConfigElementException>([&] { mgr.load(dir.wfile(name)); });
        EXPECT_NE(msg.find(L"Include cycle: "), OvString::npos) << name << ": " << ovToOsString(msg);
    }
    // A chain through distinct files is fine.
    write("leaf.conf", "<conf><leaf/></conf>");
    write("mid.conf", "<conf><include file_name=\"leaf.conf\"/></conf>");
    // mid.conf is included twice, one after the other. That is not a cycle, so only files still
    // being read may count as repeated, and the leaf appears once per inclusion.
    const OvString top = write("top.conf", "<conf><include file_name=\"mid.conf\"/><include file_name=\"mid.conf\"/></conf>");
    mgr.load(top);
    std::vector<const OvConfigElement*> leaves;
    mgr.getRoot().getChildren(L"leaf", leaves, true);
    EXPECT_EQ(leaves.size(), 2u);
}

TEST_F(OvConfigManagerTest, ListenerFailureStopsNotification)
{
    const OvString path = write("ok.conf", "<conf><a n=\"x\"/></conf>");
    // Optional or not, \"x\" is no integer, so this reader throws out of configure and load passes
    // the exception on to its caller.
    TestListener failing(L"Failing", [](const OvConfigElement& root) { root.getChild(L"a")->getIntAttribute(L"n", true); });
    TestListener after(L"After", [](const OvConfigElement&) {});
    EXPECT_THROW(mgr.load(path), OvConfigElementException);
    EXPECT_EQ(failing.configured, 1);
    EXPECT_EQ(after.configured, 0);
}

TEST_F(OvConfigManagerTest, PropertiesAreReadLineByLine)
{
    OvTestLogCapture capture(ovGetLogger(L"framework.config_manager"), 8);
    // Each line is split at its first \"=\", so PropB keeps \"two=2\" in its value. PropB took the
    // value PropA had at that moment, and the later change to three does not reach it. Lines with
    // an empty name or without \"=\" are dropped and not logged.
    mgr.setProperties(L"PropA=one\n=skipped\nno equals here\nPropB=${PropA}/two=2\r\nPropA=three");
    OvString v;
    ASSERT_TRUE(mgr.getProperty(L"PropA", v));
    EXPECT_EQ(v, L"three");
    ASSERT_TRUE(mgr.getProperty(L"PropB", v));
    EXPECT_EQ(v, L"one/two=2\r"); // the carriage return stays part of the line
    EXPECT_FALSE(mgr.getProperty(L"", v));
    EXPECT_FALSE(mgr.getProperty(L"no equals here", v));
    EXPECT_EQ(capture.messages(), (std::vector<OvString>{L"read property PropA = one",
                                                        L"read property PropB = one/two=2\r",
                                                        L"read property PropA = three"}));

    // Substitution runs in ascending order of name, the first reference of
    // each: what SubA brings in is still seen by the later SubB, which then
    // has used its one replacement.
    mgr.setProperties(L"SubA=${SubB}\nSubB=b");
    EXPECT_EQ(mgr.substituteProperties(L"${SubA}|${SubB}|${SubB}|${Nope}"), L"b|${SubB}|${SubB}|${Nope}");
    // SubA goes first and turns the text into \"${SubB}${SubB}\"; SubB then replaces only the left
    // one.
    EXPECT_EQ(mgr.substituteProperties(L"${SubB}${SubA}"), L"b${SubB}");
}
