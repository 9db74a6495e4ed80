// What the client-sync index asks of the synchronisation manager: whether a
// stored record still needs its metadata or its file synchronised. The sync
// module's manager implements it; the database layer sees only this.
#pragma once

class OvRecord;

class OvSyncRequirement {
public:
    // The process's synchronisation manager; defined by the sync module.
    static const OvSyncRequirement& instance();

    virtual bool isMetaSyncRequired(const OvRecord& record) const = 0;
    virtual bool isFileSyncRequired(const OvRecord& record) const = 0;

protected:
    ~OvSyncRequirement() = default;
};
