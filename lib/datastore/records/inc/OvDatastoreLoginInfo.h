// The saved login: the credentials the service last accepted on this computer
// (user name, salt and salted password hash, display name, user id), kept in
// the local volume at the login-info identifier of the root bucket so that a
// restart can log in without asking the user. The hash is as good as the
// password to the service: the volume's files are readable by their owner
// only. One owner thread.
#pragma once

#include "OvDatastoreObject.h"
#include "OvLoginInfo.h"

class OvDatastoreLoginInfo : public OvDatastoreObject {
public:
    static constexpr uint32_t kFlags = 12;

    OvDatastoreLoginInfo();
    explicit OvDatastoreLoginInfo(const OvLoginInfo& login);

    // The datastore-object fields, then the login as the sub-record "login"
    // (required on load).
    void exchange(OvExchangeContext& context) override;
    // The login's salt and hash, also where the nested record lost its type.
    std::vector<const char*> secretFields() const override { return {"login.pwdsalt", "login.pwdhash"}; }

    const OvLoginInfo& getLoginInfo() const { return m_login; }
    void setLoginInfo(const OvLoginInfo& login) { m_login = login; }

private:
    OvLoginInfo m_login;
};
