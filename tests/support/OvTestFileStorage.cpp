/*
 * Maps storage keys to files on disk and serves their sizes and read handles through the storage
 * interface. The constructor installs the object and keeps the one it replaced, which the
 * destructor puts back, so nested instances must go in reverse order of creation. One mutex guards
 * the map.
 */
#include "OvTestFileStorage.h"

#include <sys/stat.h>

#include "OvPath.h"
#include "OvURL.h"
#include "OvURLHandle.h"


OvTestFileStorage::OvTestFileStorage() : m_previous(OvStorageAccess::install(this)) {}

OvTestFileStorage::~OvTestFileStorage()
{
    OvStorageAccess::install(m_previous);
}

void OvTestFileStorage::add(const OvString& key, const std::string& path)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_files[key] = path;
}

int32_t OvTestFileStorage::size(const OvString& key, int64_t& out)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_files.find(key);
    // An unknown key gives 1, while a known key whose file cannot be examined gives
    // kStatusNotFound; out is left untouched in both cases.
    if (it == m_files.end())
        return 1;
    struct stat st;
    if (::stat(it->second.c_str(), &st) != 0)
        return kStatusNotFound;
    out = st.st_size;
    return kStatusOk;
}

int32_t OvTestFileStorage::createReadTxn(const OvString& key, uint64_t offset, std::unique_ptr<OvURLHandle>& out)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_files.find(key);
    if (it == m_files.end())
        return 1;
    struct stat st;
    if (::stat(it->second.c_str(), &st) != 0)
        return kStatusNotFound;
    // A handle over the file device, reporting failures as results.
    out = std::make_unique<OvURLHandle>(OvURL(OvPath(ovFromOsString(it->second))), static_cast<int64_t>(offset), -1,
                                        true);
    return kStatusOk;
}
