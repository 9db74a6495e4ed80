// The people a user shares with: a contact (the account behind it, its names
// and e-mail address) and an unresolved contact (an address not yet matched
// to an account, with the contact it belongs to). Contact groups are
// collections (OvContactGroup.h). The client's contact module keeps them in
// result sets; no lock.
#pragma once

#include <cstdint>

#include "OvDatastoreObject.h"
#include "OvDsId.h"
#include "OvString.h"

class OvContact : public OvDatastoreObject {
public:
    static constexpr uint32_t kNoUserId = 0xFFFFFFFF;

    OvContact();

    // The datastore-object fields, then "source" (empty when absent, not
    // written while absent and empty), "resolve_queued", "autoresolve",
    // "user_id", "ov_display", "first_name", "last_name" and "email_addr"
    // (all required).
    void exchange(OvExchangeContext& context) override;

    // The names are trimmed of blanks, line feeds, tabs and carriage returns.
    void setFirstName(const wchar_t* name);
    void setLastName(const wchar_t* name);
    // Trimmed as the names, then lower-cased.
    void setEmailAddr(const wchar_t* addr);

    const OvString& getSource() const { return m_source; }
    void setSource(const OvString& source) { m_source = source; }
    bool isResolveQueued() const { return m_resolveQueued; }
    void setResolveQueued(bool queued) { m_resolveQueued = queued; }
    bool isAutoresolve() const { return m_autoresolve; }
    void setAutoresolve(bool autoresolve) { m_autoresolve = autoresolve; }
    uint32_t getUserId() const { return m_userId; }
    void setUserId(uint32_t userId) { m_userId = userId; }
    const OvString& getOvDisplay() const { return m_ovDisplay; }
    void setOvDisplay(const OvString& display) { m_ovDisplay = display; }
    const OvString& getFirstName() const { return m_firstName; }
    const OvString& getLastName() const { return m_lastName; }
    const OvString& getEmailAddr() const { return m_emailAddr; }

private:
    OvString m_source;
    bool m_resolveQueued;
    bool m_autoresolve;
    uint32_t m_userId;
    OvString m_ovDisplay;
    OvString m_firstName;
    OvString m_lastName;
    OvString m_emailAddr;
};

class OvUnresolvedContact : public OvDatastoreObject {
public:
    OvUnresolvedContact();

    // The datastore-object fields, then "email" and "contact" (required).
    void exchange(OvExchangeContext& context) override;

    const OvString& getEmail() const { return m_email; }
    void setEmail(const OvString& email) { m_email = email; }
    const OvDsId& getContact() const { return m_contact; }
    void setContact(const OvPath& contact) { m_contact = OvDsId(contact); }

private:
    OvString m_email;
    OvDsId m_contact;
};

// The identifiers of a bucket's pending, blocked and accepted share
// collections, which the contact module compares object paths with.
OvDsId pendingSharesDsIdFor(int32_t bucket);
OvDsId blockedSharesDsIdFor(int32_t bucket);
OvDsId acceptedSharesDsIdFor(int32_t bucket);
