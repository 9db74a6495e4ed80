// A file of the account with its versions.
#pragma once

#include <cstdint>

#include "OvExportedRecord.h"

namespace OV {

class OvFileInfo;

class OvFileGroup : public OvRecord {
public:
    virtual bool isFile() = 0;
    // A new version wrapper (the program deletes it); null for a null, empty
    // or unknown key.
    virtual OvFileInfo* getFileInfo(const wchar_t* key) = 0;
    virtual OvFileInfo* getLatestFileInfo() = 0;
    // Adds the local file as the file's newest version, as a copy in the
    // core's store or (copy false) in place. Reports nothing; save() the
    // file afterwards.
    virtual void addVersionFromFile(const wchar_t* path, bool copy) = 0;
    virtual OvFileInfo* getOriginalFileInfo() = 0;
    // The path of the folder holding the file (new string), or null.
    virtual wchar_t* getParentFolderPath() = 0;
    virtual int64_t getLastModified() = 0;
    virtual int64_t getDateDeleted() = 0;
    virtual void setDateDeleted(int64_t time) = 0;
    virtual void setMonitoredTemp(bool monitored) = 0;
    virtual bool isHidden() = 0;
    virtual bool isLocalReplica() = 0;
    virtual bool isOverQuota() = 0;
};

} // namespace OV
