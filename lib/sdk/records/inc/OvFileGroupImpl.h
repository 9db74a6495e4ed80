// A file for the program (OV::OvFileGroup) over an OvFileGroup it does not
// own, or over a new one made for the program, which it owns.
#pragma once

#include <cstdint>
#include <memory>

#include "OvExportedFileGroup.h"
#include "OvRecordImpl.h"

class OvFileGroup;

namespace OVIMPL {

class OvFileGroupImpl : public OvRecordForwarder<OV::OvFileGroup> {
public:
    explicit OvFileGroupImpl(::OvFileGroup* group);
    explicit OvFileGroupImpl(std::unique_ptr<::OvFileGroup> owned);
    ~OvFileGroupImpl() override;

    bool isFile() override { return true; }
    OV::OvFileInfo* getFileInfo(const wchar_t* key) override;
    OV::OvFileInfo* getLatestFileInfo() override;
    void addVersionFromFile(const wchar_t* path, bool copy) override;
    OV::OvFileInfo* getOriginalFileInfo() override;
    wchar_t* getParentFolderPath() override;
    int64_t getLastModified() override;
    int64_t getDateDeleted() override;
    void setDateDeleted(int64_t time) override;
    void setMonitoredTemp(bool monitored) override;
    bool isHidden() override;
    bool isLocalReplica() override;
    bool isOverQuota() override;

    ::OvFileGroup* getGroup() const { return m_group; }

private:
    void addVersion(const OvString& path, bool copy);

    ::OvFileGroup* m_group;
    std::unique_ptr<::OvFileGroup> m_owned;
};

} // namespace OVIMPL
