/*
 * Gives out pairs of a volume id and a counter value for new file keys. The counter is one
 * datastore record used for every volume; the manager raises it by a whole block at a time and
 * keeps the block in memory under the volume's id. A call therefore changes the stored counter
 * only when its volume has no block or has used it up. One recursive lock covers the block size
 * and the ranges, while the backend hides the session and the volume lookup.
 */
#include "OvFileKeyManager.h"

#include <ace/Guard_T.h>

#include "OvAuthToken.h"
#include "OvConfigElement.h"
#include "OvDatastoreCounter.h"
#include "OvDatastoreSession.h"
#include "OvDsIdManager.h"
#include "OvLog.h"
#include "OvRecord.h"
#include "OvVolume.h"
#include "OvVolumeManager.h"

OvLogger* OvFileKeyManager::s_plog = ovGetLogger(L"datastore.file_key_mgr");

namespace {

using FileKeyGuard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

// The datastore through a session of the manager's own: an internal
// service's token, so the counter in the root bucket may be changed.
class FileKeySessionBackend : public OvFileKeyManager::Backend {
public:
    FileKeySessionBackend() : m_session(nullptr)
    {
        OvAuthToken token;
        token.setAgentName(L"OvFileKeyManager");
        token.setRoles(token.getRoles() | OvAuthToken::ROLE_SUPERUSER);
        m_session.open(token);
        OvDsIdManager::instance().getFileVersionCounterDsId(m_counter);
    }

    // Leaves volumeId untouched and returns false when there is no volume manager or no volume for
    // the path.
    bool volumeIdOf(const OvPath& dsid, uint32_t& volumeId) override
    {
        OvVolumeManager* volumes = OvVolumeManager::instance();
        OvVolume* volume = volumes ? volumes->getVolume(dsid) : nullptr;
        if (!volume)
            return false;
        volumeId = volume->getVolumeId();
        return true;
    }

    // Sets value only when it returns 0; a success status that brings no record is turned into a
    // failure, so the caller never builds a range from an unset value.
    int32_t incrCounter(int64_t initial, int64_t increment, int64_t& value) override
    {
        std::unique_ptr<OvRecord> record;
        const int32_t status = m_session.incrCounter(record, m_counter, initial, increment);
        if (status != 0)
            return status;
        if (!record)
            return OvDatastoreSession::kStatusFailure;
        OvDatastoreCounter counter;
        counter.load(*record);
        value = int64_t(counter.getValue());
        return 0;
    }

private:
    OvDatastoreSession m_session;
    OvDsId m_counter;
};

OvFileKeySource* makeFileKeyManager()
{
    return &OvFileKeyManager::instance();
}

// File groups reach the manager through the records' key seam.
const bool s_fileKeyMakerSet = (OvFileKeySource::setMaker(&makeFileKeyManager), true);

} // namespace

OvFileKeyManager& OvFileKeyManager::instance()
{
    // Built once, on first use, by the thread-safe static; never replaced.
    static OvFileKeyManager manager(std::make_unique<FileKeySessionBackend>(), true);
    return manager;
}

OvFileKeyManager::OvFileKeyManager(std::unique_ptr<Backend> backend, bool registerListener)
    : OvConfigListener(L"OvFileKeyManager", registerListener), m_backend(std::move(backend))
{
}

OvFileKeyManager::~OvFileKeyManager() = default;

// A new amount applies from the next block on: ranges already held still run to their old max.
// Without the section the default comes back, undoing an earlier setting.
void OvFileKeyManager::configure(const OvConfigElement& root)
{
    FileKeyGuard guard(m_lock);
    const OvConfigElement* section = root.getChild(L"file_key_manager");
    if (!section) {
        m_preallocAmount = kDefaultPreallocAmount;
        return;
    }
    const int32_t amount = section->getIntAttribute(L"prealloc_amnt", true);
    // Below 1 a range would be empty and the same counter handed out again.
    if (amount < 1)
        section->throwInvalidValue(L"prealloc_amnt", std::to_wstring(amount));
    m_preallocAmount = amount;
    OV_LOG(s_plog, 6, L"overriding default preallocation ammount with configured value: " << amount);
}

int32_t OvFileKeyManager::getPreallocAmount()
{
    FileKeyGuard guard(m_lock);
    return m_preallocAmount;
}

// The lock stays held through the counter update, so two threads can neither refill the same range
// nor take the same value. Both outputs are 0 whenever false is returned.
bool OvFileKeyManager::generateKeyArgs(const OvPath& dsid, uint32_t& volumeId, int64_t& counter)
{
    FileKeyGuard guard(m_lock);
    volumeId = 0;
    counter = 0;
    if (dsid.isEmpty()) {
        OV_LOG(s_plog, 5, L"generateKeyArgs: empty dsid");
        return false;
    }
    uint32_t id = 0;
    if (!m_backend->volumeIdOf(dsid, id)) {
        OV_LOG(s_plog, 5, L"generateKeyArgs: getVolume for dsid " << dsid.getPath() << L" failed");
        return false;
    }
    auto it = m_ranges.find(id);
    if (it == m_ranges.end()) {
        OV_LOG(s_plog, 7, L"generateKeyArgs: inserting map entry for volume " << id);
        it = m_ranges.emplace(id, Range()).first;
    }
    Range& range = it->second;
    // A current of 0 marks an entry that has no block yet. An entry left that way by a failed
    // increment simply tries again on the next call.
    if (range.current == 0 || range.current > range.max) {
        OV_LOG(s_plog, 7, L"pre-allocating counter range");
        const int64_t amount = m_preallocAmount;
        int64_t value = 0;
        const int32_t status = m_backend->incrCounter(amount + 100, amount, value);
        if (status != 0) {
            OV_LOG(s_plog, 5, L"generateKeyArgs: incr counter failed with status " << status);
            return false;
        }
        range.max = value;
        // The returned value is taken as the last number of the new block. With an amount of 50
        // and a returned 150, current becomes 101 and max 150; after 50 calls current is 151,
        // which exceeds max and triggers the next block.
        range.current = value - amount + 1;
        OV_LOG(s_plog, 6,
               L"pre-allocated counter range.  current value = " << range.current << L", max = " << range.max);
    }
    volumeId = id;
    counter = range.current++;
    OV_LOG(s_plog, 7, L"generateKeyArgs: generated vid " << id << L" and counter value " << counter
                                                          << L" for file at " << dsid.getPath());
    return true;
}
