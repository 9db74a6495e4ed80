// Writes an indented XML file of diagnostic snapshots (elements with
// attributes), line by line as they are produced, so that a dump cut short is
// still readable up to its last line. Support tooling collects these files
// with the logs. Created, begun, filled and destroyed by one thread; no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <vector>

#include "OvString.h"

class OvFileAppender;
class OvFileStat;
class OvPath;
class OvVersion;

class OvAuditDump {
public:
    // No output until begin succeeds.
    OvAuditDump();
    // Closes the innermost open element (normally "audit"); callers close
    // their own elements before.
    ~OvAuditDump();
    OvAuditDump(const OvAuditDump&) = delete;
    OvAuditDump& operator=(const OvAuditDump&) = delete;

    // Creates the file's directory and opens the file for appending (an
    // existing dump is extended), then writes the XML declaration and opens
    // "audit" with the program version, the time and the "os" element.
    // False, with no output, when the directory or the file cannot be made.
    bool begin(const OvString& path);

    // An element with neither attributes nor children is not written at all.
    void beginElement(const wchar_t* name);
    void endElement();

    void addAttribute(const wchar_t* name, bool value);
    void addAttribute(const wchar_t* name, int16_t value);
    void addAttribute(const wchar_t* name, int value);
    // An int printed as unsigned (system error codes).
    void addUnsignedAttribute(const wchar_t* name, int value);
    void addAttribute(const wchar_t* name, uint32_t value);
    void addAttribute(const wchar_t* name, int64_t value);
    void addAttribute(const wchar_t* name, uint64_t value);
    void addAttribute(const wchar_t* name, const wchar_t* value);
    void addAttribute(const wchar_t* name, const OvString& value);
    void addAttribute(const wchar_t* name, const OvPath& value);
    void addAttribute(const wchar_t* name, const OvVersion& value);
    // The string attribute only when the value differs from the default.
    void addAttributeIfDiffers(const OvString& value, const OvString& defaultValue, const wchar_t* name);

    // "created", "modified", "size", "ino" and "attr" of a file's status.
    void addFileStat(const OvFileStat& stat);

    bool hasOutput() const { return m_output != nullptr; }

private:
    template <class T> void addFormatted(const wchar_t* name, const T& value);
    void writeLine();
    void indent(size_t levels);

    std::unique_ptr<OvFileAppender> m_output;
    std::wostringstream m_line;
    std::wostringstream m_value;
    OvString m_pending;               // element whose start tag is still open
    std::vector<OvString> m_open;     // elements closed with ">" because a child followed
    bool m_bare = true;               // no attribute yet since the element began
};
