// Keeps the record schemas of the "record_schemas" configuration section by
// type name, checked for consistency when they are loaded. One per process,
// created on first use; a configuration listener, so every load of the
// configuration fills it. Configure and lookups are serialised by one
// recursive lock.
#pragma once

#include <map>
#include <memory>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvConfigListener.h"
#include "OvRecordSchema.h"
#include "OvString.h"
#include "OvValidatorFactory.h"

class OvConfigElement;
class OvLogger;

class OvRecordSchemaManager : public OvConfigListener, public OvValidatorFactory {
public:
    static OvRecordSchemaManager* instance();

    // Separate managers for tests, not registered with the configuration
    // manager; the process uses instance().
    explicit OvRecordSchemaManager(bool registerListener);
    ~OvRecordSchemaManager() override;

    // Reads the "record_schemas" child of the configuration root; without one
    // nothing is loaded. Errors propagate; schemas registered before the
    // error stay registered.
    void configure(const OvConfigElement& root) override;

    // The schema registered under exactly this type name, or null.
    const OvRecordSchema* lookup(const OvString& typeName);
    bool isLoaded();

private:
    std::unique_ptr<OvRecordSchema> readSchema(const OvConfigElement& element);
    void checkSchemas();

    static OvLogger* s_plog;

    ACE_Recursive_Thread_Mutex m_lock; // guards m_schemas and m_loaded
    std::map<OvString, std::unique_ptr<OvRecordSchema>> m_schemas;
    bool m_loaded = false;
};
