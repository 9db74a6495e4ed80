// The records of a share once it exists: who shared a collection with whom
// (share list element), what a recipient knows of a share it received, and
// a share to a recipient that is not an account yet. Requests that create
// and change shares are in OvShareRequest.h. No lock.
#pragma once

#include <cstdint>

#include "OvDatastoreObject.h"
#include "OvDsId.h"
#include "OvPermissionsSet.h"
#include "OvString.h"

class OvShareListElem : public OvDatastoreObject {
public:
    static constexpr uint32_t kNoUserId = 0xFFFFFFFF;

    OvShareListElem();

    // "sharer_id", "recip_id", "sharer_email", "recip_email" (required).
    void exchange(OvExchangeContext& context) override;

    uint32_t getSharerId() const { return m_sharerId; }
    void setSharerId(uint32_t id) { m_sharerId = id; }
    uint32_t getRecipId() const { return m_recipId; }
    void setRecipId(uint32_t id) { m_recipId = id; }
    const OvString& getSharerEmail() const { return m_sharerEmail; }
    void setSharerEmail(const OvString& email) { m_sharerEmail = email; }
    const OvString& getRecipEmail() const { return m_recipEmail; }
    void setRecipEmail(const OvString& email) { m_recipEmail = email; }

private:
    uint32_t m_sharerId;
    uint32_t m_recipId;
    OvString m_sharerEmail;
    OvString m_recipEmail;
};

class OvReceivedShareInfo : public OvDatastoreObject {
public:
    OvReceivedShareInfo();

    // "recv_time", "unread", "notified", "hidden" (required), "modified"
    // (false when absent, not written while absent and false) and "permset"
    // (written when present or not an empty set; absent or unreadable loads
    // as an empty set).
    void exchange(OvExchangeContext& context) override;

    int64_t getRecvTime() const { return m_recvTime; }
    void setRecvTime(int64_t time) { m_recvTime = time; }
    bool isUnread() const { return m_unread; }
    void setUnread(bool unread) { m_unread = unread; }
    bool isNotified() const { return m_notified; }
    void setNotified(bool notified) { m_notified = notified; }
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden) { m_hidden = hidden; }
    bool isModified() const { return m_modified; }
    void setModified(bool modified) { m_modified = modified; }
    const OvPermissionsSet& getPermSet() const { return m_permSet; }
    void setPermSet(const OvPermissionsSet& set) { m_permSet = set; }

private:
    int64_t m_recvTime;
    bool m_unread;
    bool m_notified;
    bool m_hidden;
    bool m_modified;
    OvPermissionsSet m_permSet;
};

class OvUnresolvedShare : public OvDatastoreObject {
public:
    static constexpr uint32_t kNoUserId = 0xFFFFFFFF;

    OvUnresolvedShare();

    // "recip", "owner", "sender", "col_path", "permset_key" (required).
    void exchange(OvExchangeContext& context) override;

    const OvString& getRecip() const { return m_recip; }
    void setRecip(const OvString& recip) { m_recip = recip; }
    uint32_t getOwner() const { return m_owner; }
    void setOwner(uint32_t owner) { m_owner = owner; }
    uint32_t getSender() const { return m_sender; }
    void setSender(uint32_t sender) { m_sender = sender; }
    const OvDsId& getColPath() const { return m_colPath; }
    void setColPath(const OvPath& path) { m_colPath = OvDsId(path); }
    const OvString& getPermSetKey() const { return m_permSetKey; }
    void setPermSetKey(const OvString& key) { m_permSetKey = key; }

private:
    OvString m_recip;
    uint32_t m_owner;
    uint32_t m_sender;
    OvDsId m_colPath;
    OvString m_permSetKey;
};
