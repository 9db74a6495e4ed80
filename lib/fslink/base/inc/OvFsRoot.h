// A sync root's record type: an OvFsInfo that carries only its root path in
// its record ("rootp"). Nothing here creates one; the type is registered so
// that stored records of it decode.
#pragma once

#include "OvFsInfo.h"

class OvFsRoot : public OvFsInfo {
public:
    OvFsRoot() = default;

    // The object's own fields, then "rootp" alone: the inherited members are
    // not part of this record and keep their defaults when it loads.
    void exchange(OvExchangeContext& context) override;

    const OvString& getRootPath() const { return m_rootPath; }
    void setRootPath(const OvString& path) { m_rootPath = path; }

private:
    OvString m_rootPath;
};
