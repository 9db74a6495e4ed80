/*
 * Turns a directory walk into audit elements: dumpRoot opens one fsroot element, and the scanner's
 * callbacks add entries and errors from every depth as flat children of it, told apart by their
 * path.
 */
#include "OvDirAuditDump.h"

#include "OvAuditDump.h"
#include "OvException.h"
#include "OvFileStat.h"

OvDirAuditDump::OvDirAuditDump(OvAuditDump& dump, int mode) : OvRecursiveDirectoryScanner(mode), m_dump(dump) {}

void OvDirAuditDump::dumpRoot(const OvString& path)
{
    m_dump.beginElement(L"fsroot");
    m_dump.addAttribute(L"path", path);
    OvFileStat stat;
    const int error = OvFileStat::stat(stat, path);
    if (error != 0) {
        onError(path, error);
    } else {
        // Has to come before the scan: the first child closes the start tag of fsroot, and
        // attributes can no longer be added to it.
        m_dump.addFileStat(stat);
        if (stat.isDirectory())
            scan(path);
    }
    m_dump.endElement();
}

void OvDirAuditDump::onEntry(const OvString& path, const OvFileStat& stat)
{
    m_dump.beginElement(L"file");
    m_dump.addAttribute(L"path", path);
    m_dump.addFileStat(stat);
    m_dump.endElement();
}

void OvDirAuditDump::onError(const OvString& path, int error)
{
    m_dump.beginElement(L"error");
    m_dump.addAttribute(L"path", path);
    // Written unsigned, so a code held as -2147024891 appears as 2147942405.
    m_dump.addUnsignedAttribute(L"errno", error);
    m_dump.addAttribute(L"err", formatErrorMessage(static_cast<uint32_t>(error)));
    m_dump.endElement();
}

void OvDirAuditDump::onMaxDepth(const OvString& path)
{
    m_dump.beginElement(L"error");
    m_dump.addAttribute(L"path", path);
    m_dump.addAttribute(L"err", L"interrupting scan at max depth, possible fs loop");
    m_dump.addAttribute(L"max_depth", OvRecursiveDirectoryScanner::kMaxDepth);
    m_dump.endElement();
}
