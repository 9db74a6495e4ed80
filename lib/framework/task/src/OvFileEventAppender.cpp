/*
 * Writes selected platform events to a file as XML, appending and flushing after each one. Events
 * reach handleEvent as tasks of the listener's own group, while open and close bracket the time in
 * which a file exists; m_lock keeps the handle, stream and name set consistent between these
 * threads.
 */
#include "OvFileEventAppender.h"

#include <ace/Guard_T.h>

#include "OvException.h"
#include "OvFileOp.h"
#include "OvFileOutputStream.h"
#include "OvLog.h"
#include "OvPlatformEvent.h"
#include "OvRecord.h"
#include "OvRecordDump.h"

OvLogger* OvFileEventAppender::s_plog = ovGetLogger(L"framework.event_manager");

OvFileEventAppender::OvFileEventAppender(const OvString& fileName)
    : OvPlatformEventListener(static_cast<OvTaskManager*>(nullptr)),
      m_stream(std::make_unique<OvFileOutputStream>(&m_handle)), m_fileName(fileName)
{
    // Comes last, because an event may be delivered on another thread as soon as the listener is
    // registered.
    attach();
}

OvFileEventAppender::~OvFileEventAppender()
{
    // Must come before the members go: the base destructor would detach only after the stream and
    // name set are destroyed.
    detach();
    close();
}

void OvFileEventAppender::addEventName(const OvString& name)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    m_names.insert(name);
}

void OvFileEventAppender::open()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    if (m_handle != ACE_INVALID_HANDLE)
        return;
    const int err = OvFileOp::open(m_fileName, m_file, OvFileOp::kOpenWriteOnly | OvFileOp::kOpenAppend |
                                                           OvFileOp::kOpenCreate);
    if (err != 0)
        OV_THROW(OvFileException(err));
    m_handle = m_file.get_handle();
}

void OvFileEventAppender::close()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    if (m_handle == ACE_INVALID_HANDLE)
        return;
    m_stream->flush();
    m_file.close();
    m_handle = ACE_INVALID_HANDLE;
}

void OvFileEventAppender::handleEvent(OvPlatformEvent* event)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    // Before start or after stop there is no file to write to.
    if (m_handle == ACE_INVALID_HANDLE || !m_names.count(event->getName()))
        return;
    OvRecord record;
    event->save(record);
    writeXml(record, *m_stream, 0);
    m_stream->flush();
}
