// The progress of the local file database's schema migration, published
// through the platform event manager for the application's migration
// listener. Never serialised.
#pragma once

#include <cstdint>

#include "OvPlatformEvent.h"
#include "OvString.h"

class OvFsDbMigrationProgressEvent : public OvPlatformEvent {
public:
    enum State : int32_t {
        kStarted = 0,
        kProgress = 1,
        kFinished = 2,
        kInitFailed = 3,
    };

    OvFsDbMigrationProgressEvent(int32_t state, const OvString& text, int64_t value)
        : OvPlatformEvent(L"OvFsDbMigrationProgressEvent"), m_state(state), m_text(text), m_value(value)
    {
    }

    int32_t getState() const { return m_state; }
    // The key of the record just migrated (progress), else empty.
    const OvString& getText() const { return m_text; }
    // Records migrated so far by the current migration.
    int64_t getValue() const { return m_value; }

private:
    int32_t m_state;
    OvString m_text;
    int64_t m_value;
};
