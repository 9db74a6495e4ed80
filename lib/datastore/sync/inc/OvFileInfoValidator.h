// Decides, after repeated upload failures of one version, whether the version
// is still worth uploading: it reloads the group, and when the stored file
// the version names has gone while the record still points at it, records an
// OvInvalidUploadRecord in the user's bucket and clears the version's local
// copy, so that nothing tries to upload it again. Made for one check, on the
// caller's thread, with blocking session calls only.
#pragma once

#include <memory>

#include "OvPath.h"
#include "OvString.h"

class OvDatastoreSession;
class OvFileGroup;
class OvFileInfo;
class OvLogger;

class OvFileInfoValidator {
public:
    OvFileInfoValidator(const OvPath& groupPath, const wchar_t* fileKey, OvDatastoreSession* session);
    ~OvFileInfoValidator();

    // False when the version was found invalid (and marked so); true in every
    // other case, read failures included.
    bool validate();

    static OvLogger* s_plog;

private:
    // Loads the group and finds the version; false (logged) when either is
    // missing.
    bool loadGroup(std::unique_ptr<OvFileGroup>& group, OvFileInfo*& info);
    bool loadGroupInfo();
    bool fileIsThere();
    void writeInvalidUploadRecord();
    void clearLocalCopy();

    OvPath m_groupPath;
    OvString m_fileKey;
    OvDatastoreSession* m_session;
    std::unique_ptr<OvFileGroup> m_group;
    OvFileInfo* m_info = nullptr;
    OvString m_storageKey;
};
