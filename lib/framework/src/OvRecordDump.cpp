/*
 * Writes a record as indented text for logs or as XML. Both forms walk the fields in order,
 * recurse into a field that holds a sub-record and print the value otherwise. The text form keeps
 * its nesting level in OvLogMsg's shared indent, while the XML form passes the depth as an
 * argument.
 */
#include "OvRecordDump.h"

#include <cstdint>
#include <memory>

#include <ace/Codecs.h>

#include "OvLogMsg.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvUtf8.h"
#include "OvXmlElement.h"

namespace {

void writeStamp(std::wostream& os, const OvRevision& rev)
{
    os << rev.masterVolume << L'.' << rev.masterNumber << L'.' << rev.currentVolume << L'.' << rev.currentNumber;
}

void writeTabs(std::wostream& os, int depth)
{
    for (int i = 0; i < depth; ++i)
        os << L'\t';
}

// A null record is not asked for its count and prints as one without fields.
uint32_t fieldCount(const OvRecord& record) { return record.isNull() ? 0 : record.getUsedCount(); }

OvString base64(const OvBinary& bytes)
{
    size_t length = 0;
    // ACE allocates the result, and the array pointer frees it on every path. A null result gives
    // empty text.
    std::unique_ptr<ACE_Byte[]> encoded(ACE_Base64::encode(bytes.pb, bytes.cb, &length));
    if (!encoded)
        return OvString();
    OvString text;
    text.reserve(length);
    // Base64 output is plain ASCII, so widening each byte is enough.
    for (size_t i = 0; i < length; ++i)
        text += static_cast<wchar_t>(encoded[i]);
    return text;
}

// Each variable starts at zero, false or empty because the getters' results are not checked; that
// start value is printed if a getter leaves it alone.
void writeValueXml(const OvValue& value, std::wostream& os, int depth)
{
    const unsigned type = value.getType();
    writeTabs(os, depth);
    os << L"<value type=\"" << type << L"\">";
    switch (type) {
    case OvValue::TYPE_INT: {
        int64_t n = 0;
        value.getNumber(n, 18);
        os << n;
        break;
    }
    case OvValue::TYPE_UINT: {
        uint64_t n = 0;
        value.getNumber(n, 19);
        os << n;
        break;
    }
    case OvValue::TYPE_BOOL: {
        bool b = false;
        value.getBool(b);
        os << (b ? L"true" : L"false");
        break;
    }
    case OvValue::TYPE_STRING: {
        OvString text;
        value.getString(text);
        // Text and paths can hold characters such as < or &, which would break the markup
        // unescaped; numbers and base64 cannot.
        os << xmlEscape(text);
        break;
    }
    case OvValue::TYPE_PATH: {
        OvPath path;
        value.getPath(path);
        os << xmlEscape(path.getPath());
        break;
    }
    case OvValue::TYPE_BINARY: {
        OvBinary bytes;
        value.getBinary(bytes);
        os << base64(bytes);
        break;
    }
    // Other types give an empty element, still told apart by its type attribute.
    default:
        break;
    }
    os << L"</value>" << std::endl;
}

} // namespace

void print(const OvRecord& record, std::wostream& os)
{
    os << L"[record " << std::endl;
    // Raised before the fields are written and lowered after them, so a nested record's fields sit
    // one level deeper and its closing bracket lines up with its own level.
    OvLogMsg::setIndent(OvLogMsg::getIndent() + 1);
    OvLogMsg::writeIndent(os);
    os << L"otype='" << record.getObjectType().getText() << L"'" << std::endl;
    const uint32_t count = fieldCount(record);
    for (uint32_t i = 0; i < count; ++i) {
        const OvRecordField field = record.getFieldAt(i);
        OvLogMsg::writeIndent(os);
        os << utf8ToWide(field.getName()) << L'=';
        // Starts as a null record; getSubRecord fills it and returns true only when the field
        // holds a record.
        OvRecord sub(nullptr);
        if (field.getSubRecord(sub)) {
            print(sub, os);
        } else {
            OvValue value;
            field.getValue(value);
            os << L'\'' << value << L'\'';
        }
        os << L'.';
        writeStamp(os, field.getRevision());
        os << std::endl;
    }
    OvLogMsg::setIndent(OvLogMsg::getIndent() - 1);
    OvLogMsg::writeIndent(os);
    // No line end here: for a nested record the caller goes on with a dot and the field's stamp on
    // the same line.
    os << L']';
}

std::wostream& operator<<(std::wostream& os, const OvRecord& record)
{
    print(record, os);
    return os;
}

std::wostream& operator<<(std::wostream& os, const OvRecord* record)
{
    if (!record)
        return os << L"null";
    return os << *record;
}

// A record at depth 0 has its fields at one tab and their values or sub-records at two, so a
// sub-record's own fields sit at three.
void writeXml(const OvRecord& record, std::wostream& os, int depth)
{
    writeTabs(os, depth);
    os << L"<record otype=\"" << record.getObjectType().getText() << L"\">" << std::endl;
    const uint32_t count = fieldCount(record);
    for (uint32_t i = 0; i < count; ++i) {
        const OvRecordField field = record.getFieldAt(i);
        const OvRevision rev = field.getRevision();
        writeTabs(os, depth + 1);
        // The casts make byte-sized types and flags print as numbers, not characters.
        os << L"<field name=\"" << xmlEscape(utf8ToWide(field.getName())) << L"\" type=\""
           << static_cast<unsigned>(field.getType()) << L"\" flags=\"" << static_cast<unsigned>(field.getFlags())
           << L"\" master_volume=\"" << rev.masterVolume << L"\" master_number=\"" << rev.masterNumber
           << L"\" current_volume=\"" << rev.currentVolume << L"\" current_number=\"" << rev.currentNumber << L"\">"
           << std::endl;
        OvRecord sub(nullptr);
        if (field.getSubRecord(sub)) {
            writeXml(sub, os, depth + 2);
        } else {
            OvValue value;
            field.getValue(value);
            writeValueXml(value, os, depth + 2);
        }
        writeTabs(os, depth + 1);
        os << L"</field>" << std::endl;
    }
    writeTabs(os, depth);
    os << L"</record>" << std::endl;
}
