// A user's storage preferences: the storage provider that takes the user's
// new files. One record per user at the storage-preferences path of the
// user's bucket, written by the service only; the storage manager and the
// serving side of the file channel read it. A plain record: one owner thread.
#pragma once

#include <cstdint>
#include <memory>

#include "OvDatastoreObject.h"
#include "OvString.h"

class OvDatastoreSession;
class OvLogger;

class OvStoragePreferences : public OvDatastoreObject {
public:
    OvStoragePreferences();

    // The datastore-object fields, then "new_file_provider_name" (absent
    // reads as empty; empty is not written).
    void exchange(OvExchangeContext& context) override;

    const OvString& getNewFileProviderName() const { return m_newFileProviderName; }
    void setNewFileProviderName(const OvString& name) { m_newFileProviderName = name; }

    // The owner's record through a blocking get on session: true and prefs
    // set when found. False, prefs unchanged, without a session, for owner
    // -1, or when the path holds nothing or another type.
    static bool lookup(int ownerId, OvDatastoreSession* session, std::unique_ptr<OvStoragePreferences>& prefs);

    static OvLogger* s_plog;

private:
    OvString m_newFileProviderName;
};
