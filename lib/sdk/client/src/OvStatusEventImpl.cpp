/*
 * Answers the program's questions about a status event by forwarding them to the core event.
 * Transfers are reached in two steps: getDownloads or getUploads makes an iterator over the
 * event's own vector, and next() makes a view of one entry. Both hold plain pointers into that
 * vector, so they must not be used once the event is gone.
 */
#include "OvStatusEventImpl.h"

#include "OvApiText.h"
#include "OvStatusEvent.h"

namespace OVIMPL {

const wchar_t* OvFileTransferStatusImpl::getDsid()
{
    return m_entry->getDsId().c_str();
}

const wchar_t* OvFileTransferStatusImpl::getDisplayName()
{
    return m_entry->getDisp().c_str();
}

int64_t OvFileTransferStatusImpl::getOffset()
{
    return m_entry->getOffset();
}

int64_t OvFileTransferStatusImpl::getTotalBytes()
{
    return m_entry->getTotal();
}

OV::OvFileTransferStatus* OvFileTransferStatusIteratorImpl::next()
{
    // At the end the position stays put, so further calls keep returning null.
    if (!hasNext()) {
        return nullptr;
    }
    // Each call allocates a view that the iterator does not keep. With two entries the position
    // goes 0, 1, 2 and the third call returns null.
    return new OvFileTransferStatusImpl(&(*m_entries)[m_position++]);
}

bool OvStatusEventImpl::isConnected() const
{
    return m_event->isConnected();
}

bool OvStatusEventImpl::isMetadataSyncActive() const
{
    return m_event->isMdSyncActive();
}

bool OvStatusEventImpl::hasDownloads() const
{
    // False exactly when getDownloads() returns null.
    return !m_event->getDownloads().empty();
}

// The interface carries the rates and the count as int, as the event's
// producers never exceed it; the cast keeps the bits.
int OvStatusEventImpl::getUploadBandwidth() const
{
    return static_cast<int>(m_event->getUploadBw());
}

int OvStatusEventImpl::getDownloadBandwidth() const
{
    return static_cast<int>(m_event->getDownloadBw());
}

int OvStatusEventImpl::getUploadCount() const
{
    return static_cast<int>(m_event->getUploadCount());
}

int64_t OvStatusEventImpl::getUploadBytes() const
{
    return m_event->getUploadBytes();
}

bool OvStatusEventImpl::isFileSystemBusy() const
{
    // A non-empty watch or scan text is what marks the file system as busy; either one is enough.
    return !m_event->getFsWatch().empty() || !m_event->getFsScan().empty();
}

wchar_t* OvStatusEventImpl::getFsWatchStatus() const
{
    return newApiText(m_event->getFsWatch());
}

wchar_t* OvStatusEventImpl::getFsScanStatus() const
{
    return newApiText(m_event->getFsScan());
}

OV::OvFileTransferStatusIterator* OvStatusEventImpl::getDownloads() const
{
    if (m_event->getDownloads().empty()) {
        return nullptr;
    }
    return new OvFileTransferStatusIteratorImpl(&m_event->getDownloads());
}

OV::OvFileTransferStatusIterator* OvStatusEventImpl::getUploads() const
{
    // As with downloads, an empty list gives null and not an empty iterator, so callers must test
    // the result before calling hasNext().
    if (m_event->getUploads().empty()) {
        return nullptr;
    }
    return new OvFileTransferStatusIteratorImpl(&m_event->getUploads());
}

} // namespace OVIMPL
