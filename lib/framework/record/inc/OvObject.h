// The base of every object that is stored, sent or published as an event. An
// object moves its members into and out of a record through one exchange
// function per class; the registry (OvObjectManager) turns a record's type
// names back into an object of the right class.
#pragma once

#include <vector>

#include <cstdint>
#include <ostream>

class OvLogger;
class OvObjectFactory;
class OvObjectType;
class OvRecord;

// What an exchange works on: the record and the direction of the move.
struct OvExchangeContext {
    static constexpr int32_t kLoad = 1; // record to object
    static constexpr int32_t kSave = 2; // object to record (any value but kLoad)

    OvRecord* record;
    int32_t direction;

    bool isLoad() const { return direction == kLoad; }
};

class OvObject {
public:
    OvObject() = default;
    virtual ~OvObject();

    // Fills the members from a record (exchange in load direction).
    virtual void load(const OvRecord& record);
    // Hands the object a record it then owns; a plain object has no use for it
    // and deletes it at once.
    virtual void attachRecord(OvRecord* record);
    // Moves every member between the object and the context's record. Every
    // override calls its base class's exchange first.
    virtual void exchange(OvExchangeContext& context);

    // The factory registered for this object's class (the root factory when
    // the class is not registered) and its type.
    const OvObjectFactory& getFactory() const;
    const OvObjectType& getObjectType() const;

    // Names of fields that hold secrets (password material). The traces of
    // loads and saves and the text form print "<hidden>" in their place, so
    // debug logging never writes them out.
    virtual std::vector<const char*> secretFields() const { return {}; }
    // A copy of the record with the secret fields' values replaced, for logs.
    OvRecord redactForLog(const OvRecord& record) const;

    // Writes the members into the record; a record without object type gets
    // this object's type first, a record that has one keeps it.
    void save(OvRecord& record) const;

    static OvLogger* s_plog;
};

// Saves the object into a fresh record and prints that record's text dump;
// a null object prints "null".
std::wostream& operator<<(std::wostream& os, const OvObject& object);
std::wostream& operator<<(std::wostream& os, const OvObject* object);
