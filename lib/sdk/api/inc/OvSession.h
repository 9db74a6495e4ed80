// The program's handle on the signed-in user's datastore: the features are
// started with it, and it signs texts for the service's web pages. Created
// by the core with a notification policy; the program deletes a session it
// created itself, before that policy.
#pragma once

namespace OV {

class OvRecord;
class OvThreadNotificationPolicy;

class OvSession {
public:
    virtual ~OvSession() = default;
    // The record's own save; true when saved.
    virtual bool saveRecord(OvRecord* record) = 0;
    // Removes the record at the datastore path, waiting for the volume that
    // holds it; true when removed. False (and logged) when no mounted volume
    // holds the path or the removal failed.
    virtual bool removeRecord(const wchar_t* path) = 0;
    virtual OvThreadNotificationPolicy* getNotificationPolicy() = 0;
    // 32 upper-case hexadecimal digits: the MD5 digest of the text, one byte
    // per character (its low 8 bits), followed by the signed-in user's stored
    // password hash. A new array the caller frees with delete[]; null when
    // no digest could be made.
    virtual wchar_t* signString(const wchar_t* text) = 0;
    // Captured when the session was made; the session's own texts (empty,
    // never null, when nobody was signed in), and -1 for no user.
    virtual const wchar_t* getUserName() = 0;
    virtual const wchar_t* getDisplayName() = 0;
    virtual int getUserId() = 0;
};

} // namespace OV
