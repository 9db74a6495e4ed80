// Tells the program the signed-in user's storage quota and usage from the
// user's resource-metrics record, on the session's notification thread.
// getQuota and getUsage may be called from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include <ace/Thread_Mutex.h>

#include "OvQuotaModule.h"
#include "OvRecordWatchModule.h"

namespace OVIMPL {

class OvQuotaModuleImpl : public OvRecordWatchModule<OV::OvQuotaModule> {
public:
    void addQuotaListener(OV::OvQuotaListener* listener) override;
    // 0 while no metrics record is held (before the first one, after stop).
    int64_t getQuota() override;
    int64_t getUsage() override;
    OvModuleStatus stop() override;

protected:
    OvString queryName() const override { return L"quota"; }
    OvDsId watchedPath() const override;
    OvString watchedType() const override { return L"OvResourceMetrics"; }
    void handleObject(OvDatastoreObject* object) override;

private:
    // The figures of the last record delivered, kept for readers on other
    // threads: the result set belongs to the notification thread.
    void holdQuota(int64_t quota, int64_t usage);

    ACE_Thread_Mutex m_heldLock; // guards the two below; nothing is called under it
    int64_t m_heldQuota = 0;
    int64_t m_heldUsage = 0;
    std::vector<OV::OvQuotaListener*> m_listeners;
};

} // namespace OVIMPL
