// The user directory of one login domain: checks credentials and finds,
// creates, changes and removes users. Implemented by the datastore's
// authentication handler and registered with the authentication manager,
// which does not own it. Called on task threads with the manager's read lock
// held, so an implementation never registers handlers from inside a call.
//
// User records are the datastore's user objects; this layer passes them as
// plain objects and never looks inside.
#pragma once

#include <cstdint>

#include "OvString.h"

class OvAuthToken;
class OvObject;
struct OvAuthCredentials;

class OvAuthHandler {
public:
    virtual ~OvAuthHandler() = default;

    // A login result code (OvLoginResult). On success the handler fills the
    // token's domain, user id, display name and roles.
    virtual int32_t authenticate(const OvAuthCredentials& credentials, OvAuthToken& token) = 0;
    // True with a new user record in user (the caller deletes it).
    virtual bool getUser(const OvString& userName, OvObject*& user) = 0;
    virtual bool getUserById(uint32_t userId, OvObject*& user) = 0;
    virtual bool getUserByDisplayName(const OvString& displayName, OvObject*& user) = 0;
    virtual bool createUser(OvObject& user) = 0;
    virtual void updateUser(OvObject& user) = 0;
    virtual void deleteUser(OvObject& user, bool deleteObjects) = 0;
};
