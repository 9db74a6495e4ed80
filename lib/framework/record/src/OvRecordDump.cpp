#include "OvRecordDump.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <ace/Codecs.h>

#include "OvBlock.h"
#include "OvCompactInt.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvLogMsg.h"
#include "OvObjectManager.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvUtf8.h"
#include "OvXmlElement.h"

namespace {

OvLogger* s_plog = ovGetLogger(L"framework.record");

// Records read without validation (stored records, embedded sub-records) may
// be damaged so that a sub-record refers back to an ancestor; the dumps stop
// there instead of recursing until the stack overflows. Far deeper than any
// record that passes validation.
constexpr int kMaxNesting = 1024;

void checkNesting(int nesting)
{
    if (nesting > kMaxNesting)
        OV_THROW(OvRecordException(L"invalid record: block depth is too deep"));
}

void writeStamp(std::wostream& os, const OvRevision& rev)
{
    os << rev.masterVolume << L'.' << rev.masterNumber << L'.' << rev.currentVolume << L'.' << rev.currentNumber;
}

void writeTabs(std::wostream& os, int depth)
{
    for (int i = 0; i < depth; ++i)
        os << L'\t';
}

uint32_t fieldCount(const OvRecord& record) { return record.isNull() ? 0 : record.getUsedCount(); }

OvString base64(const OvBinary& bytes)
{
    size_t length = 0;
    std::unique_ptr<ACE_Byte[]> encoded(ACE_Base64::encode(bytes.pb, bytes.cb, &length));
    if (!encoded)
        return OvString();
    OvString text;
    text.reserve(length);
    for (size_t i = 0; i < length; ++i)
        text += static_cast<wchar_t>(encoded[i]);
    return text;
}

constexpr const wchar_t* kHidden = L"<hidden>";

// Whether a binary value has the shape of an embedded packed record: a root
// record block at 0 whose first slot points at a table of contents inside the
// bytes. Checked before the bytes are read as a record, so that an ordinary
// binary value (a hash, a key) is not taken for a damaged record and logged as
// one.
bool looksLikeEmbeddedRecord(const OvValue& value)
{
    OvBinary bytes;
    if (!value.getBinary(bytes) || !bytes.pb || bytes.cb < 8)
        return false;
    const uint8_t* d = bytes.pb;
    if (d[0] >= kOvCompact64 || d[1] != OV_BLOCK_RECORD || d[2] < 2 || d[2] >= kOvCompact64 ||
        uint32_t(d[0]) + 1 > bytes.cb || 3 + 4 * uint32_t(d[2]) > uint32_t(d[0]) + 1)
        return false;
    const uint32_t toc = ovGetU32(d + 3);
    return toc != 0 && uint64_t(toc) + 2 <= bytes.cb && d[toc] < kOvCompact64 && d[toc + 1] == OV_BLOCK_TOC;
}

// Replaces, in a record that is the dump's own copy, the value of every field
// that the record's object type declares secret, through every sub-record and
// embedded packed record, each by its own type. True when anything changed.
bool hideSecrets(OvRecord& record, int nesting)
{
    checkNesting(nesting);
    bool changed = false;
    for (const std::string& name : OvObjectManager::instance().secretFields(record.getObjectType()))
        changed = ovHideField(record, name) || changed;
    const uint32_t count = fieldCount(record);
    for (uint32_t i = 0; i < count; ++i) {
        OvRecordField field = record.getFieldAt(i);
        OvRecord sub(nullptr);
        if (field.getSubRecord(sub)) {
            changed = hideSecrets(sub, nesting + 1) || changed;
            continue;
        }
        OvValue value;
        if (field.getType() != OvValue::TYPE_BINARY || !field.getValue(value) || !looksLikeEmbeddedRecord(value))
            continue;
        OvRecord embedded(nullptr);
        try {
            if (!field.getRecord(embedded))
                continue;
        } catch (const OvException&) {
            continue; // not a record after all (or a damaged one): shown as bytes
        }
        if (hideSecrets(embedded, nesting + 1)) {
            field.setRecord(embedded, OvRecordField::FLAG_KEEP | OvRecordField::FLAG_EMBED);
            changed = true;
        }
    }
    return changed;
}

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
    default:
        break;
    }
    os << L"</value>" << std::endl;
}


void printNested(const OvRecord& record, std::wostream& os, int nesting)
{
    checkNesting(nesting);
    os << L"[record " << std::endl;
    OvLogMsg::setIndent(OvLogMsg::getIndent() + 1);
    OvLogMsg::writeIndent(os);
    os << L"otype='" << record.getObjectType().getText() << L"'" << std::endl;
    const uint32_t count = fieldCount(record);
    for (uint32_t i = 0; i < count; ++i) {
        const OvRecordField field = record.getFieldAt(i);
        OvLogMsg::writeIndent(os);
        os << utf8ToWide(field.getName()) << L'=';
        OvRecord sub(nullptr);
        if (field.getSubRecord(sub)) {
            printNested(sub, os, nesting + 1);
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
    os << L']';
}

void writeXmlNested(const OvRecord& record, std::wostream& os, int depth, int nesting);

} // namespace

bool ovHideField(OvRecord& record, const std::string& name)
{
    const size_t dot = name.find('.');
    if (dot == std::string::npos) {
        if (!record.findField(name.c_str()).isValid())
            return false;
        record.setStringField(name.c_str(), kHidden);
        return true;
    }
    const OvRecordField field = record.findField(name.substr(0, dot).c_str());
    OvRecord sub(nullptr);
    if (!field.isValid() || !field.getSubRecord(sub))
        return false;
    return ovHideField(sub, name.substr(dot + 1));
}

OvRecord ovWithoutSecrets(const OvRecord& record)
{
    if (record.isNull())
        return record;
    // Changes go to the copy's own buffer (copy on write); the caller's
    // record stays as it is.
    OvRecord copy(record);
    hideSecrets(copy, 1);
    return copy;
}

void print(const OvRecord& record, std::wostream& os)
{
    // The indentation depth is the log's; a damaged record leaves it where
    // it was found.
    const int indent = OvLogMsg::getIndent();
    try {
        printNested(ovWithoutSecrets(record), os, 1);
    } catch (...) {
        OvLogMsg::setIndent(indent);
        throw;
    }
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

void writeXml(const OvRecord& record, std::wostream& os, int depth)
{
    writeXmlNested(ovWithoutSecrets(record), os, depth, 1);
}

namespace {

void writeXmlNested(const OvRecord& record, std::wostream& os, int depth, int nesting)
{
    checkNesting(nesting);
    writeTabs(os, depth);
    os << L"<record otype=\"" << record.getObjectType().getText() << L"\">" << std::endl;
    const uint32_t count = fieldCount(record);
    for (uint32_t i = 0; i < count; ++i) {
        const OvRecordField field = record.getFieldAt(i);
        const OvRevision rev = field.getRevision();
        writeTabs(os, depth + 1);
        os << L"<field name=\"" << xmlEscape(utf8ToWide(field.getName())) << L"\" type=\""
           << static_cast<unsigned>(field.getType()) << L"\" flags=\"" << static_cast<unsigned>(field.getFlags())
           << L"\" master_volume=\"" << rev.masterVolume << L"\" master_number=\"" << rev.masterNumber
           << L"\" current_volume=\"" << rev.currentVolume << L"\" current_number=\"" << rev.currentNumber << L"\">"
           << std::endl;
        OvRecord sub(nullptr);
        if (field.getSubRecord(sub)) {
            writeXmlNested(sub, os, depth + 2, nesting + 1);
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

} // namespace
