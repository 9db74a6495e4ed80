// Writes chosen kinds of platform events to a file, each as the XML form of
// the event's record, appended across runs. Made by the event manager from
// the "events" configuration; delivered on its own group on the shared pool.
#pragma once

#include <memory>
#include <set>

#include <ace/FILE_IO.h>
#include <ace/Thread_Mutex.h>

#include "OvPlatformEventListener.h"
#include "OvString.h"

class OvFileOutputStream;
class OvLogger;

class OvFileEventAppender : public OvPlatformEventListener {
public:
    explicit OvFileEventAppender(const OvString& fileName);
    ~OvFileEventAppender() override;

    void addEventName(const OvString& name);
    // Opens the file for appending, creating it; throws OvFileException.
    void open();
    void close();

    bool acceptsEvent(OvPlatformEvent*) override { return true; }
    // Writes the event when its kind is one of the names; ignores the rest.
    void handleEvent(OvPlatformEvent* event) override;

    const OvString& getFileName() const { return m_fileName; }

private:
    static OvLogger* s_plog;

    ACE_Thread_Mutex m_lock;
    ACE_FILE_IO m_file;
    ACE_HANDLE m_handle = ACE_INVALID_HANDLE;
    std::unique_ptr<OvFileOutputStream> m_stream;
    OvString m_fileName;
    std::set<OvString> m_names;
};
