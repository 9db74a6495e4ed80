#include "OvStorageManager.h"

#include "OvLog.h"
#include "OvStorageAccess.h"
#include "OvURLHandle.h"

OvLogger* OvStorageManager::s_plog = ovGetLogger(L"storage.manager");

OvStorageManager& OvStorageManager::instance()
{
    static OvStorageManager manager;
    return manager;
}

int32_t OvStorageManager::size(const OvString& storageKey, int64_t& out)
{
    OvStorageAccess* storage = OvStorageAccess::get();
    if (!storage)
        return 1;
    return storage->size(storageKey, out);
}

bool OvStorageManager::exists(const OvString& storageKey)
{
    OvStorageAccess* storage = OvStorageAccess::get();
    int64_t size = 0;
    const int32_t status = storage ? storage->size(storageKey, size) : 1;
    if (status == OvStorageAccess::kStatusOk)
        return true;
    if (status != OvStorageAccess::kStatusNotFound)
        OV_LOG(s_plog, 6, L"Couldn't find a provider for storage key " << storageKey);
    return false;
}

int32_t OvStorageManager::createReadTxn(const OvString& storageKey, uint64_t offset, std::unique_ptr<OvURLHandle>& out)
{
    OvStorageAccess* storage = OvStorageAccess::get();
    if (!storage)
        return 1;
    return storage->createReadTxn(storageKey, offset, out);
}
