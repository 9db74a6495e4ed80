/*
 * Writes an XML report line by line through a file appender that never rotates. An element's start
 * tag is held in m_line while attributes are added, because only the next call tells whether it
 * becomes a parent or closes itself. m_pending names that held element, and m_open stacks the
 * parents already written. Callers therefore add an element's attributes before its first child
 * and pair beginElement with endElement; the root opened by begin stays open until the destructor.
 */
#include "OvAuditDump.h"

#include <ace/OS_NS_sys_utsname.h>

#include "OvFileAppender.h"
#include "OvFileOp.h"
#include "OvFileStat.h"
#include "OvPath.h"
#include "OvPathUtil.h"
#include "OvProtocolCore.h"
#include "OvTimeUtil.h"
#include "OvVersion.h"
#include "OvXmlElement.h"

namespace {

const char* const kTimePattern = "%m/%d/%y %H:%M:%S";

} // namespace

OvAuditDump::OvAuditDump() = default;

OvAuditDump::~OvAuditDump()
{
    // One call closes one level, which is the root when callers have ended everything they began.
    // After a failed begin nothing is pending or open, so it writes nothing.
    try {
        endElement();
    } catch (...) {
        // A destructor must not throw; the lines written so far stay readable.
    }
}

bool OvAuditDump::begin(const OvString& path)
{
    OvString parent;
    if (!getParentPath(path, parent))
        return false;
    // An empty parent is the root directory, which always exists.
    if (!parent.empty()) {
        const int made = OvFileOp::mkdir(parent, true);
        if (made != 0 && made != 17)
            return false;
    }
    try {
        m_output.reset(new OvFileAppender(path, 0));
    } catch (...) {
        m_output.reset();
        return false;
    }
    // The appender writes to nowhere when it could not open the file; a dump
    // that would silently vanish is reported as not begun.
    OvFileStat stat;
    if (OvFileStat::stat(stat, path) != 0) {
        m_output.reset();
        return false;
    }

    m_line << L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    writeLine();
    beginElement(L"audit");
    addAttribute(L"version", OvProtocolCore::getVersion());
    addAttribute(L"time", formatCurrentTime(kTimePattern));
    ACE_utsname names;
    // POSIX reports success with any non-negative value, so the test is not for zero. A failure
    // only leaves out the os element.
    if (ACE_OS::uname(&names) >= 0) {
        beginElement(L"os");
        addAttribute(L"sysname", ovFromOsString(names.sysname));
        addAttribute(L"nodename", ovFromOsString(names.nodename));
        addAttribute(L"release", ovFromOsString(names.release));
        addAttribute(L"version", ovFromOsString(names.version));
        addAttribute(L"machine", ovFromOsString(names.machine));
        endElement();
    }
    return true;
}

void OvAuditDump::beginElement(const wchar_t* name)
{
    // When os follows the root, the held "<audit ..." gets its ">" here and is written, audit
    // moves to m_open, and os is indented by one level.
    if (!m_pending.empty()) {
        m_line << L'>';
        writeLine();
        m_open.push_back(m_pending);
    }
    m_pending = name;
    indent(m_open.size());
    m_line << L'<' << name;
    m_bare = true;
}

void OvAuditDump::endElement()
{
    if (!m_pending.empty()) {
        m_pending.clear();
        // An element with neither attributes nor children leaves no trace: its held text,
        // indentation included, is thrown away.
        if (m_bare) {
            m_line.str(OvString());
        } else {
            m_line << L" />";
            writeLine();
        }
    } else if (!m_open.empty()) {
        // The element being closed is still on the stack, so its level is the size minus one: with
        // only audit open that is 0, in line with its start tag.
        indent(m_open.size() - 1);
        m_line << L"</" << m_open.back() << L'>';
        m_open.pop_back();
        writeLine();
    }
    m_bare = true;
}

template <class T>
void OvAuditDump::addFormatted(const wchar_t* name, const T& value)
{
    // The value is formatted in a stream of its own, so that the finished text can be escaped as a
    // whole before it enters the tag.
    m_value << value;
    const OvString text = m_value.str();
    m_value.str(OvString());
    m_line << L' ' << name << L"=\"" << xmlEscape(text) << L'"';
    m_bare = false;
}

void OvAuditDump::addAttribute(const wchar_t* name, bool value)
{
    addFormatted(name, value ? L"1" : L"0");
}

void OvAuditDump::addAttribute(const wchar_t* name, int16_t value)
{
    addFormatted(name, static_cast<int>(value));
}

void OvAuditDump::addAttribute(const wchar_t* name, int value)
{
    addFormatted(name, value);
}

void OvAuditDump::addUnsignedAttribute(const wchar_t* name, int value)
{
    addFormatted(name, static_cast<uint32_t>(value));
}

void OvAuditDump::addAttribute(const wchar_t* name, uint32_t value)
{
    addFormatted(name, value);
}

void OvAuditDump::addAttribute(const wchar_t* name, int64_t value)
{
    addFormatted(name, value);
}

void OvAuditDump::addAttribute(const wchar_t* name, uint64_t value)
{
    addFormatted(name, value);
}

// Without this overload a string literal would pick the bool one, because pointer to bool is a
// built-in conversion and wins over constructing an OvString. Null gives an empty attribute.
void OvAuditDump::addAttribute(const wchar_t* name, const wchar_t* value)
{
    addFormatted(name, value ? value : L"");
}

void OvAuditDump::addAttribute(const wchar_t* name, const OvString& value)
{
    addFormatted(name, value);
}

void OvAuditDump::addAttribute(const wchar_t* name, const OvPath& value)
{
    addFormatted(name, value.getPath());
}

void OvAuditDump::addAttribute(const wchar_t* name, const OvVersion& value)
{
    addFormatted(name, value);
}

void OvAuditDump::addAttributeIfDiffers(const OvString& value, const OvString& defaultValue, const wchar_t* name)
{
    if (value != defaultValue)
        addAttribute(name, value);
}

void OvAuditDump::addFileStat(const OvFileStat& stat)
{
    addAttribute(L"created", formatTime(stat.getCreationTime(), kTimePattern));
    addAttribute(L"modified", formatTime(stat.getLastWriteTime(), kTimePattern));
    addAttribute(L"size", static_cast<int64_t>(stat.getSize()));
    addAttribute(L"ino", static_cast<int64_t>(stat.getFileId()));
    addAttribute(L"attr", getFileAttributesText(stat.getAttributes()));
}

void OvAuditDump::writeLine()
{
    m_line << L'\n';
    if (m_output)
        m_output->append(m_line.str());
    // Emptied even without an output, so that dropped text does not run into the next line.
    m_line.str(OvString());
}

void OvAuditDump::indent(size_t levels)
{
    for (size_t i = 0; i < levels; ++i)
        m_line << L"  ";
}
