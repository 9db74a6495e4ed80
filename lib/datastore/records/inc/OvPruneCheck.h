// Which old versions of a file group pruning may remove: the client's rule
// (keep the current version, the newest on the server, local copies,
// requested downloads and versions exempted for now) and the server's rule
// (keep the current version and five older ones of its line that the server
// stores, immune versions and versions still to be copied). A check reads
// the group on its first call and serves one pruning pass over one group, on
// one thread.
#pragma once

#include <memory>
#include <set>

#include "OvRecord.h"
#include "OvString.h"

class OvPruneCheck {
public:
    virtual ~OvPruneCheck() = default;
    // True when the version of key may be pruned from the group record.
    virtual bool shouldPrune(const OvRecord& record, const OvString& key) = 0;

protected:
    // The newest version of the current line whose content is on the server.
    OvString m_latestOnServerKey;
};

class OvClientPruneCheck : public OvPruneCheck {
public:
    bool shouldPrune(const OvRecord& record, const OvString& key) override;

private:
    bool m_initialized = false;
    OvString m_lastKey;
};

class OvServerPruneCheck : public OvPruneCheck {
public:
    bool shouldPrune(const OvRecord& record, const OvString& key) override;

private:
    bool m_initialized = false;
    OvString m_lastKey;
    std::set<OvString> m_preserved;
};

class OvPruneCheckFactory {
public:
    virtual ~OvPruneCheckFactory() = default;
    virtual std::unique_ptr<OvPruneCheck> createPruneCheck() = 0;
};

template <class Check>
class OvBasicPruneCheckFactory : public OvPruneCheckFactory {
public:
    std::unique_ptr<OvPruneCheck> createPruneCheck() override { return std::make_unique<Check>(); }
};
