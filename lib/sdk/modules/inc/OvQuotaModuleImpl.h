// Tells the program the signed-in user's storage quota and usage from the
// user's resource-metrics record, on the session's notification thread.
#pragma once

#include <cstdint>
#include <vector>

#include "OvQuotaModule.h"
#include "OvRecordWatchModule.h"

namespace OVIMPL {

class OvQuotaModuleImpl : public OvRecordWatchModule<OV::OvQuotaModule> {
public:
    void addQuotaListener(OV::OvQuotaListener* listener) override;
    // 0 while no metrics record is held (before the first one, after stop).
    int64_t getQuota() override;
    int64_t getUsage() override;

protected:
    OvString queryName() const override { return L"quota"; }
    OvDsId watchedPath() const override;
    OvString watchedType() const override { return L"OvResourceMetrics"; }
    void handleObject(OvDatastoreObject* object) override;

private:
    // Usage and quota from the held metrics record; false (both 0) when
    // none is held.
    bool heldQuota(int64_t& usage, int64_t& quota);

    std::vector<OV::OvQuotaListener*> m_listeners;
};

} // namespace OVIMPL
