// The stored record of one file, as far as the datastore engine reads it: the
// quota and temporary-monitoring flags (each with its own field index) and
// the per-entry download requests in "global_map" (the download index). The
// file records layer builds the rest of it. One owner thread.
#pragma once

#include "OvDatastoreObject.h"
#include "OvString.h"

class OvFileGroup : public OvDatastoreObject {
public:
    OvFileGroup();

    // The datastore-object fields, then "over_quota" and "mon_tmp"
    // (defaulted false). "global_map" stays in the record as it is.
    void exchange(OvExchangeContext& context) override;

    bool isOverQuota() const { return m_overQuota; }
    void setOverQuota(bool overQuota) { m_overQuota = overQuota; }
    bool isTempMonitored() const { return m_tempMonitored; }
    void setTempMonitored(bool monitored) { m_tempMonitored = monitored; }

    // Sets the download flags of the "global_map" entry named key in a file
    // group's record, creating the map and the entry when needed.
    static void setEntryDownloadFlags(OvRecord& record, const OvString& key, bool downloadRequested,
                                      bool resumableRequested);

private:
    bool m_overQuota;
    bool m_tempMonitored;
};
