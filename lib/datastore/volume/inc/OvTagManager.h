// The tag generators that server volumes run on every record they store:
// per object type, operations that may add tags to a record. A process-wide
// table under a reader/writer lock; service roles register their generators at
// start-up, and saves on any thread read the table.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <ace/RW_Thread_Mutex.h>

#include "OvString.h"

class OvRecord;

class OvTagGenerator {
public:
    virtual ~OvTagGenerator() = default;
    // Adds or changes tags on the record; true when anything changed.
    virtual bool generate(OvRecord& record) = 0;
};

class OvTagManager {
public:
    static OvTagManager& instance();

    // Generators run in the order added, for records of the object type or of
    // a type derived from it.
    void addGenerator(const OvString& objectType, std::shared_ptr<OvTagGenerator> generator);
    void removeGenerator(const std::shared_ptr<OvTagGenerator>& generator);

    // Runs every generator that applies to the record on a copy of it; true
    // when any reported a change, and tagged then holds the changed copy.
    // Exceptions from a generator are passed on.
    bool generateTags(const OvRecord& record, OvRecord& tagged) const;

    OvTagManager(const OvTagManager&) = delete;
    OvTagManager& operator=(const OvTagManager&) = delete;

private:
    OvTagManager() = default;

    mutable ACE_RW_Thread_Mutex m_lock;
    std::vector<std::pair<OvString, std::shared_ptr<OvTagGenerator>>> m_generators;
};
