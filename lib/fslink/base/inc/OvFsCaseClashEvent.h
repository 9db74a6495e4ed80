// Two or more entries of one folder whose names fold to the same key: only
// one of them can be synced. Published once per clash through the platform
// event manager so that the user's status can show it. Never serialised.
#pragma once

#include <vector>

#include "OvPlatformEvent.h"
#include "OvString.h"

class OvFsCaseClashEvent : public OvPlatformEvent {
public:
    OvFsCaseClashEvent(const OvString& folder, const OvString& kept, const std::vector<OvString>& others)
        : OvPlatformEvent(L"fs_case_clash"), m_folder(folder), m_kept(kept), m_others(others)
    {
    }

    const OvString& getFolder() const { return m_folder; }
    // The name that is synced, and those left out.
    const OvString& getKept() const { return m_kept; }
    const std::vector<OvString>& getOthers() const { return m_others; }

private:
    OvString m_folder;
    OvString m_kept;
    std::vector<OvString> m_others;
};
