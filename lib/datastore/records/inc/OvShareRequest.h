// Requests a client files against one or more target collections to share
// them: add a recipient, remove a recipient, update permission sets, notify
// recipients of a change. A request is filed by being a member of the
// reference vector named by its kind in each target collection; whoever
// carries it out answers through the status fields. No lock.
#pragma once

#include <cstdint>
#include <vector>

#include "OvDatastoreObject.h"
#include "OvPath.h"
#include "OvPermissionsSet.h"
#include "OvString.h"

class OvShareRequestBase : public OvDatastoreObject {
public:
    // The registry's plain instance: no list name, so it joins no vector.
    OvShareRequestBase();

    // The datastore-object fields, then "status_code", "status_txt" and
    // "col_paths" (all required; the path list is always written).
    void exchange(OvExchangeContext& context) override;

    // Appends the path; with a list name, also makes the request a member of
    // that vector of the collection at path unless it is one already.
    void addTargetPath(const OvPath& path);
    // When path is a target: drops the membership in that collection's
    // vector and the first equal path. Otherwise nothing changes.
    void removeTargetPath(const OvPath& path);

    const OvString& getListName() const { return m_listName; }
    uint32_t getStatusCode() const { return m_statusCode; }
    void setStatusCode(uint32_t code) { m_statusCode = code; }
    const OvString& getStatusText() const { return m_statusText; }
    void setStatusText(const OvString& text) { m_statusText = text; }
    const std::vector<OvPath>& getTargetPaths() const { return m_targetPaths; }

protected:
    explicit OvShareRequestBase(const OvString& listName);

private:
    OvString m_listName;
    uint32_t m_statusCode;
    OvString m_statusText;
    std::vector<OvPath> m_targetPaths;
};

// Shares the targets with a recipient ("pending_shares").
class OvShareListAddRequest : public OvShareRequestBase {
public:
    OvShareListAddRequest();

    // "recip_name", "permset_key", "send_email", "email_msg".
    void exchange(OvExchangeContext& context) override;

    const OvString& getRecipName() const { return m_recipName; }
    void setRecipName(const OvString& name) { m_recipName = name; }
    const OvString& getPermSetKey() const { return m_permSetKey; }
    void setPermSetKey(const OvString& key) { m_permSetKey = key; }
    bool getSendEmail() const { return m_sendEmail; }
    void setSendEmail(bool send) { m_sendEmail = send; }
    const OvString& getEmailMsg() const { return m_emailMsg; }
    void setEmailMsg(const OvString& msg) { m_emailMsg = msg; }

private:
    OvString m_recipName;
    OvString m_permSetKey;
    bool m_sendEmail;
    OvString m_emailMsg;
};

// Stops sharing the targets with a recipient ("pending_unshares").
class OvShareListRmvRequest : public OvShareRequestBase {
public:
    OvShareListRmvRequest();

    // "recip_name", "permset_key".
    void exchange(OvExchangeContext& context) override;

    const OvString& getRecipName() const { return m_recipName; }
    void setRecipName(const OvString& name) { m_recipName = name; }
    const OvString& getPermSetKey() const { return m_permSetKey; }
    void setPermSetKey(const OvString& key) { m_permSetKey = key; }

private:
    OvString m_recipName;
    OvString m_permSetKey;
};

// Replaces permission sets of the targets ("pending_access_updates").
class OvPermSetUpdateRequest : public OvShareRequestBase {
public:
    OvPermSetUpdateRequest();

    // "permset_map" in the collections' layout (ovSavePermSetMap).
    void exchange(OvExchangeContext& context) override;

    // The set of key, inserted empty when the key is new.
    OvPermissionsSet& getPermSetEntry(const OvString& key) { return m_permSets[key]; }
    // getPermSetEntry(key) = set (map and col_perms copied).
    void setPermSet(const OvString& key, const OvPermissionsSet& set) { getPermSetEntry(key) = set; }
    const OvPermSetMap& getPermSets() const { return m_permSets; }

private:
    OvPermSetMap m_permSets;
};

// Tells the recipients of the targets about a change; joins no vector.
class OvShareUpdateNotificationRequest : public OvShareRequestBase {
public:
    OvShareUpdateNotificationRequest();

    // "cc_sender", "email_body", "permset_key".
    void exchange(OvExchangeContext& context) override;

    bool getCcSender() const { return m_ccSender; }
    void setCcSender(bool cc) { m_ccSender = cc; }
    const OvString& getEmailBody() const { return m_emailBody; }
    void setEmailBody(const OvString& body) { m_emailBody = body; }
    const OvString& getPermSetKey() const { return m_permSetKey; }
    void setPermSetKey(const OvString& key) { m_permSetKey = key; }

private:
    bool m_ccSender;
    OvString m_emailBody;
    OvString m_permSetKey;
};
