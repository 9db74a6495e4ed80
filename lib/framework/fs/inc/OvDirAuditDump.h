// Writes a directory tree into an audit dump: the root with its status, then
// one "file" element per entry found and an "error" element for each listing
// failure or directory too deep to enter. Failures never stop the dump. One
// thread; the dump must stay alive while this writes into it.
#pragma once

#include "OvRecursiveDirectoryScanner.h"
#include "OvString.h"

class OvAuditDump;

class OvDirAuditDump : public OvRecursiveDirectoryScanner {
public:
    OvDirAuditDump(OvAuditDump& dump, int mode);

    // "fsroot" with the root's path and status, its tree as children.
    void dumpRoot(const OvString& path);

    void onEntry(const OvString& path, const OvFileStat& stat) override;
    void onError(const OvString& path, int error) override;
    void onMaxDepth(const OvString& path) override;

private:
    OvAuditDump& m_dump;
};
