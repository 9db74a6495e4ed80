/*
 * Fetches the logged-in user's quota record from the server and saves it into a local volume,
 * trying again after growing pauses until the save succeeds or bootstrapping is cancelled. A
 * separate call obtains the volume id. The id source, the server address and the pause are
 * replaceable functions; instance() supplies the real ones.
 */
#include "OvRelayClientBootstrap.h"

#include <memory>
#include <utility>
#include <vector>

#include <ace/OS_NS_unistd.h>

#include "OvAuthToken.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvLocalVolume.h"
#include "OvLog.h"
#include "OvLoginManager.h"
#include "OvRecord.h"
#include "OvRemoteVolume.h"
#include "OvVolumeBootstrapChannel.h"
#include "OvVolumeManager.h"

OvLogger* OvRelayClientBootstrap::s_plog = ovGetLogger(L"datastore.local_volume");

OvRelayClientBootstrap::OvRelayClientBootstrap(std::function<uint32_t()> idSource,
                                               std::function<OvServerAddr()> serverAddr)
    : m_idSource(std::move(idSource)), m_serverAddr(std::move(serverAddr))
{
    setBackOff(nullptr);
}

void OvRelayClientBootstrap::setBackOff(std::function<void(int seconds)> backOff)
{
    // An empty function puts the real sleep back. The constructor relies on this to install the
    // default, so m_backOff is callable by the time populate needs it.
    if (!backOff)
        backOff = [](int seconds) { ACE_OS::sleep(seconds); };
    m_backOff = std::move(backOff);
}

OvRelayClientBootstrap& OvRelayClientBootstrap::instance()
{
    // Neither function runs here: the channel is created when an id is asked for, and the server
    // address is read anew by each populate.
    static OvRelayClientBootstrap s_instance(
        [] {
            // The channel lives only while the id is obtained.
            OvVolumeBootstrapChannel channel;
            return channel.bootstrap();
        },
        [] { return OvVolumeManager::instance()->getServerAddr(); });
    return s_instance;
}

uint32_t OvRelayClientBootstrap::obtainVolumeId() { return m_idSource ? m_idSource() : 0; }

void OvRelayClientBootstrap::populate(OvLocalVolume& volume)
{
    OvRemoteVolume remote(1);
    remote.setServerAddr(m_serverAddr());
    remote.connect(true, true, 0);
    OvAuthToken token;
    token.setUserId(0);
    token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    token.setAgentName(L"client bootstrap");

    OvDsId quotaPath;
    OvDsIdManager::instance().getQuotaDsId(OvLoginManager::instance().getUserId(), quotaPath);
    int delay = 1;
    for (;;) {
        OV_LOG(s_plog, 8, L"bootstraping client record at " << quotaPath.getPath());
        std::unique_ptr<OvRecord> record;
        const OvVolumeStatus fetched = remote.getRecord(token, quotaPath, record);
        // Starts as a failure, so that a fetch that failed, or that reported success without a
        // record, takes the same retry path as a failed save.
        OvVolumeStatus saved = OvVolume::VOL_STATUS_SYSTEM_ERROR;
        if (fetched != OvVolume::VOL_STATUS_OK || !record) {
            OV_LOG(s_plog, 5,
                   L"bootstrap failure: getObject at " << quotaPath.getPath() << L" failed with status " << fetched);
        } else {
            OV_LOG(s_plog, 8, L"received bootstrap object at " << quotaPath.getPath());
            // As the sync would save it: the service's record as it stands.
            saved = volume.saveRecords(token, std::vector<OvRecord*>{record.get()}, OvVolume::FLAG_SYNC);
            if (saved != OvVolume::VOL_STATUS_OK)
                OV_LOG(s_plog, 5, L"bootstrap failure: save to local volume failed with status " << saved);
        }
        if (saved == OvVolume::VOL_STATUS_OK)
            break;
        OV_LOG(s_plog, 5, L"client bootstrap failed");
        // The client is going away and gives its start up.
        if (OvVolumeBootstrapChannel::bootstrapsCancelled()) {
            OV_LOG(s_plog, 5, L"client bootstrap cancelled");
            remote.closeChannels();
            return;
        }
        // Never a tight loop against a service that cannot answer.
        if (delay < kMaxDelaySeconds)
            delay *= 2;
        // The delay doubles before the wait, so with a limit of 8 the waits are 2, 4, 8, 8
        // seconds. The limit only stops the doubling: with 10 the delay would go from 8 to 16 and
        // stay there. A cancellation during the wait is noticed only after one more failed
        // attempt.
        m_backOff(delay);
    }
    OV_LOG(s_plog, 8, L"client bootstrap succeeded");
    remote.closeChannels();
}
