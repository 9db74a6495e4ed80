// A datastore record the program holds through a wrapper: a folder, file,
// workspace or photo. The wrapper does not own the record: the record
// belongs to the view (or the caller) that produced it, and the wrapper
// must not outlive it. The program deletes wrappers it was handed as new
// objects through the virtual destructor; those passed to listener calls
// live only for the call. One thread: the one that obtained the wrapper.
//
// Strings: a returned "const wchar_t*" points into the record or the
// wrapper (valid while both live; null for an empty text); a returned
// "wchar_t*" is new and the program frees it with delete[].
#pragma once

class OvDatastoreObject;

namespace OV {

class OvRecord {
public:
    virtual ~OvRecord() = default;
    // The record's datastore path.
    virtual const wchar_t* getPath() = 0;
    // The program's own value under key ("sdk:" + key in the record); null
    // when unset or empty.
    virtual const wchar_t* getUserData(const char* key) = 0;
    // Sets it (null stores an empty text); synced values travel to the
    // account's other computers, the others stay on this one. Not saved.
    virtual void setUserData(const char* key, const wchar_t* value, bool synced) = 0;
    virtual const wchar_t* getDisplayName() = 0;
    virtual void setDisplayName(const wchar_t* name) = 0;
    // The wrapped record, for the core and other wrappers.
    virtual OvDatastoreObject*& getObjectRef() = 0;
    // Stores the record's changes; true when saved.
    virtual bool save() = 0;
};

} // namespace OV
