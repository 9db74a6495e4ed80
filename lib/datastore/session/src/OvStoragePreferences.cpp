/*
 * Holds an owner's storage preferences, currently the provider name for new files, and looks them
 * up by owner id. Static objects register the class with the object factory and hand
 * readNewFileProvider to the storage manager, so both happen during static initialisation without
 * an explicit call. The reader goes through lookup and copies out the name and the record's path.
 */
#include "OvStoragePreferences.h"

#include "OvDatastoreSession.h"
#include "OvDsIdManager.h"
#include "OvLog.h"
#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"
#include "OvRecordField.h"
#include "OvStorageManager.h"

OvLogger* OvStoragePreferences::s_plog = ovGetLogger(L"datastore.storage.prefs");

namespace {

OvObjectFactoryT<OvStoragePreferences> s_preferencesFactory(L"OvStoragePreferences", L"OvDatastoreObject");

// Written by the service only.
constexpr uint32_t kPreferencesFlags = 12;

// The two output strings are written only on success; on false they keep what the caller had in
// them.
bool readNewFileProvider(OvDatastoreSession* session, int ownerId, OvString& providerName, OvString& recordPath)
{
    std::unique_ptr<OvStoragePreferences> prefs;
    if (!OvStoragePreferences::lookup(ownerId, session, prefs))
        return false;
    providerName = prefs->getNewFileProviderName();
    recordPath = prefs->getPath().getPath();
    return true;
}

// The storage manager, a module below this one, chooses the provider of new
// content from these records.
struct OvPreferenceReaderInstaller {
    OvPreferenceReaderInstaller() { OvStorageManager::setPreferenceReader(&readNewFileProvider); }
} s_preferenceReaderInstaller;

} // namespace

OvStoragePreferences::OvStoragePreferences()
{
    setFlags(kPreferencesFlags);
}

void OvStoragePreferences::exchange(OvExchangeContext& context)
{
    OvDatastoreObject::exchange(context);
    OvRecordExchangeT<OvString>::exchangeDefault(m_newFileProviderName, "new_file_provider_name", OvString(), context,
                                                 OvRecordField::FLAG_KEEP);
}

bool OvStoragePreferences::lookup(int ownerId, OvDatastoreSession* session,
                                  std::unique_ptr<OvStoragePreferences>& prefs)
{
    OvDsId path;
    // An ownerId of -1 means no owner: no path is worked out, the session isn't asked, and the
    // call ends in the log line and false.
    if (ownerId != -1)
        OvDsIdManager::instance().getStoragePrefsDsId(ownerId, path);
    if (session && ownerId != -1) {
        std::unique_ptr<OvDatastoreObject> object;
        if (session->getObject(object, path) == 0) {
            // An object of another type counts as not found. Ownership moves only after the cast
            // has succeeded, so on a mismatch the unique_ptr still frees the object.
            if (auto* found = dynamic_cast<OvStoragePreferences*>(object.get())) {
                object.release();
                prefs.reset(found);
                return true;
            }
        }
    }
    OV_LOG(s_plog, 8, L"Didn't find storage preferences for userid " << ownerId << L" at path " << path);
    return false;
}
