/*
 * Supplies the default behaviour of a volume, which derived volumes refine. Presence holds the
 * volume's pointer under its own lock until its retire clears it; peek returns null from then on.
 */
#include "OvVolume.h"

#include "OvCommitBatcher.h"

OvVolume::OvVolume() : m_presence(std::make_shared<Presence>(this)) {}

OvVolume::~OvVolume() { retire(); }

OvVolume* OvVolume::Presence::peek()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    return m_volume;
}

void OvVolume::Presence::retire()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    m_volume = nullptr;
}

void OvVolume::close()
{
    m_open = false;
}

void OvVolume::cancelRequest(OvDatastoreResponseListener*) {}

OvVolumeStatus OvVolume::saveRecords(const OvAuthToken&, std::vector<OvRecord*>, uint32_t)
{
    return VOL_STATUS_SYSTEM_ERROR;
}

OvVolumeStatus OvVolume::saveRecordsThen(const OvAuthToken& token, std::vector<OvRecord*> records, uint32_t flags,
                                         OvRecord& follower, uint32_t followerFlags, OvVolumeStatus& followerStatus)
{
    // Stays an error unless the records were saved, as the follower is not tried otherwise. The
    // two saves are separate calls: a failed follower shows only here, not in the return value.
    followerStatus = VOL_STATUS_SYSTEM_ERROR;
    const OvVolumeStatus status = saveRecords(token, std::move(records), flags);
    if (status == VOL_STATUS_OK)
        followerStatus = saveRecord(token, follower, followerFlags);
    return status;
}

// Nothing is awaited here: done is passed on at once and receives true.
void OvVolume::whenDurable(OvTaskGroup& replyTo, std::function<void(bool)> done)
{
    OvCommitBatcher::answerNow(
        replyTo, [done = std::move(done)](OvDatabaseStatus) { done(true); }, OV_DB_SUCCESS);
}
