/*
 * Runs the tag generators registered for a record's type over a copy of the record. Registration
 * takes the lock for writing, generateTags for reading, so several records can be tagged at once.
 */
#include "OvTagManager.h"

#include <algorithm>

#include <ace/Guard_T.h>

#include "OvRecord.h"

OvTagManager& OvTagManager::instance()
{
    static OvTagManager manager;
    return manager;
}

void OvTagManager::addGenerator(const OvString& objectType, std::shared_ptr<OvTagGenerator> generator)
{
    ACE_Write_Guard<ACE_RW_Thread_Mutex> guard(m_lock);
    m_generators.emplace_back(objectType, std::move(generator));
}

// Drops every registration of this generator, whatever object type it was made for.
void OvTagManager::removeGenerator(const std::shared_ptr<OvTagGenerator>& generator)
{
    ACE_Write_Guard<ACE_RW_Thread_Mutex> guard(m_lock);
    m_generators.erase(std::remove_if(m_generators.begin(), m_generators.end(),
                                      [&](const auto& entry) { return entry.second == generator; }),
                       m_generators.end());
}

// Matching generators run in order of registration, each on the previous one's output. Without a
// match, tagged stays untouched. The lock is held while they run, so a generator must not add or
// remove generators.
bool OvTagManager::generateTags(const OvRecord& record, OvRecord& tagged) const
{
    ACE_Read_Guard<ACE_RW_Thread_Mutex> guard(m_lock);
    bool changed = false;
    bool copied = false;
    for (const auto& entry : m_generators) {
        if (!record.getObjectType().isA(entry.first))
            continue;
        if (!copied) {
            tagged = record;
            copied = true;
        }
        if (entry.second->generate(tagged))
            changed = true;
    }
    return changed;
}
