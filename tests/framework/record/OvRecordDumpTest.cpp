/*
 * Pins the exact text and XML that a record dump produces. Most tests build an OvRecord in memory,
 * pass it through textDump or xmlDump and compare the result with a literal, so a change in
 * spacing, field order or number format shows up here. Objects take the same path one step
 * earlier: their exchange method saves them into a record, and that record is printed. Later tests
 * cover null input, the trace messages written while objects save and load, and a record that
 * contains itself.
 */
#include "OvRecordDump.h"

#include <sstream>

#include <gtest/gtest.h>

#include "OvBlock.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvLogMsg.h"
#include "OvObject.h"
#include "OvObjectFactory.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"
#include "OvRecordField.h"
#include "OvTestLogCapture.h"

namespace {

OvRecord fooRecord()
{
    OvRecord record;
    record.setObjectType(OvObjectType(L"Foo"));
    record.setIntField("a", 5);
    return record;
}

OvString textDump(const OvRecord& record)
{
    std::wostringstream os;
    os << record;
    return os.str();
}

// The depth is the number of extra tabs in front of the outermost element; nested elements are
// indented relative to it.
OvString xmlDump(const OvRecord& record, int depth = 0)
{
    std::wostringstream os;
    writeXml(record, os, depth);
    return os.str();
}

// The one exchange method serves both directions: the context decides whether size is written to
// the record or read from it. Starting at 0 lets a test tell a loaded size from an untouched one.
struct DumpSample : OvObject {
    uint32_t size = 0;
    void exchange(OvExchangeContext& c) override
    {
        OvObject::exchange(c);
        OvRecordExchangeT<uint32_t>::exchange(size, "size", c);
    }
};
// The name registered here is the one the tests below expect as otype when a DumpSample is dumped.
OvObjectFactoryT<DumpSample> s_dumpSampleFactory(L"DumpSample", L"OvObject");

} // namespace

TEST(OvRecordDumpTest, TextDumpOfSmallRecord)
{
    // The four numbers after the value are the field's revision, all zero for a field that was not
    // stamped.
    EXPECT_EQ(L"[record \n"
              L"\totype='Foo'\n"
              L"\ta='[value int 5]'.0.0.0.0\n"
              L"]",
              textDump(fooRecord()));
}

TEST(OvRecordDumpTest, XmlDumpOfSmallRecord)
{
    EXPECT_EQ(L"<record otype=\"Foo\">\n"
              L"\t<field name=\"a\" type=\"1\" flags=\"0\" master_volume=\"0\" master_number=\"0\" "
              L"current_volume=\"0\" current_number=\"0\">\n"
              L"\t\t<value type=\"1\">5</value>\n"
              L"\t</field>\n"
              L"</record>\n",
              xmlDump(fooRecord()));
}

TEST(OvRecordDumpTest, NestedRecordsStampsAndEveryValueKind)
{
    // Fields are added in a different order from the one expected below: bin and nothing are added
    // after p, yet both dumps list them before it, because output follows the field names.
    OvRecord record;
    record.setObjectType(OvObjectType(L"Outer.Base"));
    record.setBoolField("b", true);
    record.setUInt64Field("big", 1ull << 40);
    record.setInt64Field("neg", -3);
    record.setPathField("p", OvPath(L"/ov/1/x"));
    // The length is given explicitly because the bytes are data, not a terminated string. The text
    // form prints each byte in hex without padding, so 01 02 ff reads 12ff; the XML form encodes
    // the same bytes in base64 as AQL/.
    record.getOrAddField("bin").setValue(OvValue(OvBinary("\x01\x02\xff", 3)), OvRecordField::FLAG_KEEP);
    // Adding a field without giving it a value leaves it null, which dumps as type 0 with an empty
    // value element.
    record.getOrAddField("nothing");
    OvRecord inner;
    inner.setStringField("s", OvString(L"x"));
    record.getOrAddField("sub").setRecord(inner, OvRecordField::FLAG_KEEP);
    // The field object is a handle into the record, not a detached copy: the flags and revision
    // set through it appear in the dumps of record.
    OvRecordField stamped = record.getField("b");
    stamped.setFlags(OvRecordField::FLAG_LOCAL);
    stamped.setRevision(OvRevision{1, 7, 2, 9});

    // A sub-record is printed in place of a value, one tab deeper, and its field's revision
    // follows the closing bracket.
    EXPECT_EQ(L"[record \n"
              L"\totype='Outer.Base'\n"
              L"\tb='[value bool 1]'.1.7.2.9\n"
              L"\tbig='[value uint 1099511627776]'.0.0.0.0\n"
              L"\tbin='[value binary 'cb=3,data=[12ff]']'.0.0.0.0\n"
              L"\tneg='[value int -3]'.0.0.0.0\n"
              L"\tnothing='[value null]'.0.0.0.0\n"
              L"\tp='[value path '/ov/1/x']'.0.0.0.0\n"
              L"\tsub=[record \n"
              L"\t\totype=''\n"
              L"\t\ts='[value string 'x']'.0.0.0.0\n"
              L"\t].0.0.0.0\n"
              L"]",
              textDump(record));

    // Starting at depth 1 puts one more tab before each element. The base64 text ends with its own
    // line feed, which is why the closing value tag of bin stands at the start of a line.
    EXPECT_EQ(L"\t<record otype=\"Outer.Base\">\n"
              L"\t\t<field name=\"b\" type=\"3\" flags=\"1\" master_volume=\"1\" master_number=\"7\" "
              L"current_volume=\"2\" current_number=\"9\">\n"
              L"\t\t\t<value type=\"3\">true</value>\n"
              L"\t\t</field>\n"
              L"\t\t<field name=\"big\" type=\"2\" flags=\"0\" master_volume=\"0\" master_number=\"0\" "
              L"current_volume=\"0\" current_number=\"0\">\n"
              L"\t\t\t<value type=\"2\">1099511627776</value>\n"
              L"\t\t</field>\n"
              L"\t\t<field name=\"bin\" type=\"7\" flags=\"0\" master_volume=\"0\" master_number=\"0\" "
              L"current_volume=\"0\" current_number=\"0\">\n"
              L"\t\t\t<value type=\"7\">AQL/\n</value>\n"
              L"\t\t</field>\n"
              L"\t\t<field name=\"neg\" type=\"1\" flags=\"0\" master_volume=\"0\" master_number=\"0\" "
              L"current_volume=\"0\" current_number=\"0\">\n"
              L"\t\t\t<value type=\"1\">-3</value>\n"
              L"\t\t</field>\n"
              L"\t\t<field name=\"nothing\" type=\"0\" flags=\"0\" master_volume=\"0\" master_number=\"0\" "
              L"current_volume=\"0\" current_number=\"0\">\n"
              L"\t\t\t<value type=\"0\"></value>\n"
              L"\t\t</field>\n"
              L"\t\t<field name=\"p\" type=\"6\" flags=\"0\" master_volume=\"0\" master_number=\"0\" "
              L"current_volume=\"0\" current_number=\"0\">\n"
              L"\t\t\t<value type=\"6\">/ov/1/x</value>\n"
              L"\t\t</field>\n"
              L"\t\t<field name=\"sub\" type=\"5\" flags=\"0\" master_volume=\"0\" master_number=\"0\" "
              L"current_volume=\"0\" current_number=\"0\">\n"
              L"\t\t\t<record otype=\"\">\n"
              L"\t\t\t\t<field name=\"s\" type=\"4\" flags=\"0\" master_volume=\"0\" master_number=\"0\" "
              L"current_volume=\"0\" current_number=\"0\">\n"
              L"\t\t\t\t\t<value type=\"4\">x</value>\n"
              L"\t\t\t\t</field>\n"
              L"\t\t\t</record>\n"
              L"\t\t</field>\n"
              L"\t</record>\n",
              xmlDump(record, 1));
}

TEST(OvRecordDumpTest, XmlEscapesNamesAndTextOnlyInTheXmlForm)
{
    OvRecord record;
    record.setStringField("<k>", OvString(L"a&b"));
    EXPECT_EQ(L"[record \n"
              L"\totype=''\n"
              L"\t<k>='[value string 'a&b']'.0.0.0.0\n"
              L"]",
              textDump(record));
    // Markup characters must be escaped both in the name attribute and in the element text,
    // whereas the text dump above shows them raw.
    const OvString xml = xmlDump(record);
    EXPECT_NE(OvString::npos, xml.find(L"name=\"&lt;k&gt;\"")) << xml;
    EXPECT_NE(OvString::npos, xml.find(L"<value type=\"4\">a&amp;b</value>")) << xml;
}

TEST(OvRecordDumpTest, LongBinaryIsBase64WrappedAt72Columns)
{
    std::string bytes(60, '\0');
    // Multiplying by 7 spreads the values over the whole byte range and wraps past 255: index 36
    // gives 252 and index 37 gives 259, stored as 3.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    OvRecord record;
    record.getOrAddField("d").setValue(OvValue(OvBinary(bytes.data(), static_cast<uint32_t>(bytes.size()))),
                                       OvRecordField::FLAG_KEEP);
    const OvString xml = xmlDump(record);
    // The opening tag is 16 characters long, so start lands on the first encoded character.
    const size_t start = xml.find(L"<value type=\"7\">") + 16;
    const size_t end = xml.find(L"</value>");
    const OvString encoded = xml.substr(start, end - start);
    // 60 bytes are 80 characters: one full line of 72, then 8 and the
    // encoder's closing line feed.
    EXPECT_EQ(L"AAcOFRwjKjE4P0ZNVFtiaXB3foWMk5qhqK+2vcTL0tng5+71/AMKERgfJi00O0JJUFdeZWxz\n"
              L"eoGIj5ad\n",
              encoded);
}

TEST(OvRecordDumpTest, NullPointersAndNullRecordsDumpSafely)
{
    std::wostringstream os;
    // The casts select the overloads for record and object pointers; a bare nullptr would name
    // neither type.
    os << static_cast<const OvRecord*>(nullptr) << L' ' << static_cast<const OvObject*>(nullptr);
    EXPECT_EQ(L"null null", os.str());

    // A record built from nullptr has no fields and must dump like an empty one, with a blank
    // object type.
    const OvRecord nothing(nullptr);
    EXPECT_EQ(L"[record \n\totype=''\n]", textDump(nothing));
    EXPECT_EQ(L"<record otype=\"\">\n</record>\n", xmlDump(nothing));
}

TEST(OvRecordDumpTest, ObjectTextIsTheDumpOfItsSavedRecord)
{
    DumpSample sample;
    sample.size = 12;
    std::wostringstream os;
    os << sample;
    EXPECT_EQ(L"[record \n\totype='DumpSample'\n\tsize='[value uint 12]'.0.0.0.0\n]", os.str());
}

TEST(OvRecordDumpTest, LoadAndSaveTraceTheRecordAtLevelNine)
{
    // The capture has to exist before save and load run, since it collects what they log at level
    // 9.
    OvTestLogCapture capture(ovGetLogger(L"framework.record"), 9);
    DumpSample sample;
    sample.size = 3;
    OvRecord record;
    sample.save(record);
    DumpSample loaded;
    loaded.load(record);
    EXPECT_EQ(3u, loaded.size);
    const auto messages = capture.messages();
    ASSERT_FALSE(messages.empty());
    // The save trace shows the record as it was before anything was written to it, while the load
    // trace shows the filled record.
    EXPECT_TRUE(capture.contains(L"save prec [record \n\totype=''\n]"));
    EXPECT_TRUE(capture.contains(L"load prec [record \n\totype='DumpSample'\n\tsize='[value uint 3]'.0.0.0.0\n]"));
    EXPECT_TRUE(capture.contains(L"ex"));
}

TEST(OvRecordDumpTest, RecordReferringBackToItselfFailsInsteadOfRecursingForever)
{
    // A damaged stored record: a sub-record's field points back at the
    // sub-record that holds it.
    OvRecord record;
    // The cycle is built in two steps: first a normal tree with an empty sub-record under "again",
    // then that field is redirected to the record that holds it.
    OvRecord inner;
    inner.getOrAddField("again").setRecord(OvRecord(), OvRecordField::FLAG_KEEP);
    record.getOrAddField("loop").setRecord(inner, OvRecordField::FLAG_KEEP);
    OvRecord loop(nullptr);
    // loop is a view of the sub-record inside record, so its block numbers are valid in record's
    // buffer, which the call to setSubBlock depends on.
    ASSERT_TRUE(record.getField("loop").getSubRecord(loop));
    const uint32_t again = loop.getField("again").getBlock();
    OvBlock::setSubBlock(record.getWritableBuffer(), again, 1, loop.getRecordBlock());

    // The indent is static and could carry a value over from earlier code, so it is set to a known
    // 0 before the check after the throw.
    OvLogMsg::setIndent(0);
    std::wostringstream text;
    EXPECT_THROW(print(record, text), OvRecordException);
    // print must undo its indentation while the exception unwinds, or later log output would stay
    // shifted.
    EXPECT_EQ(0, OvLogMsg::getIndent());
    std::wostringstream xml;
    EXPECT_THROW(writeXml(record, xml, 0), OvRecordException);
}
