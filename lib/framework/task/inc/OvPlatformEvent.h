// A published piece of news inside the library (a sync finished, a login
// happened, ...). Reference counted: the publisher and every delivery task
// hold a reference, and the last release deletes the event. Serialisable, so
// the events file can record it. Read-only once published: several listeners
// may read it at once on different threads.
#pragma once

#include <cstdint>

#include <ace/Thread_Mutex.h>

#include "OvObject.h"
#include "OvString.h"

class OvPlatformEvent : public OvObject {
public:
    // Factory use: empty kind name until loaded.
    OvPlatformEvent();
    explicit OvPlatformEvent(const OvString& name);
    ~OvPlatformEvent() override;

    void exchange(OvExchangeContext& context) override;

    void addRef();
    // Deletes the event when the count reaches 0.
    void release();

    const OvString& getName() const { return m_name; }
    int32_t getRefs();

    static OvLogger* s_plog;

private:
    ACE_Thread_Mutex m_lock;
    int32_t m_refs = 0;
    OvString m_name;
};
