// One version of a file for the program (OV::OvFileInfo): the version held
// by its file group (not owned) and the key it was fetched under.
#pragma once

#include <cstdint>

#include "OvExportedFileInfo.h"
#include "OvString.h"

class OvFileInfo;

namespace OVIMPL {

class OvFileInfoImpl : public OV::OvFileInfo {
public:
    OvFileInfoImpl(::OvFileInfo* info, const OvString& key) : m_info(info), m_key(key) {}

    const wchar_t* getKey() override { return m_key.c_str(); }
    int64_t getTotalSize() override;
    int64_t getLocalSize() override;
    int64_t getLastModified() override;
    int getUploadPriority() override;
    void setUploadPriority(int priority) override;
    bool hasLocalCopy() override;
    bool isPresentOnServer() override;
    // Null for a version of no cache without a local copy, and when the
    // storage key names no local file.
    wchar_t* getCachePath() override;
    wchar_t* getOriginWorkspace() override;

private:
    ::OvFileInfo* m_info;
    OvString m_key;
};

} // namespace OVIMPL
