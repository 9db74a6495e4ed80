// The program's view of one core status event: built on the stack around the
// event for the one statusChanged call it serves, it copies nothing and reads
// the event in place, as do the transfer views and iterators it hands out.
#pragma once

#include <cstddef>
#include <vector>

#include "OvFileTransferStatus.h"
#include "OvSdkStatusEvent.h"
#include "OvStatusEvent.h"

namespace OVIMPL {

class OvFileTransferStatusImpl : public OV::OvFileTransferStatus {
public:
    explicit OvFileTransferStatusImpl(const ::OvFileTransferStatus* entry) : m_entry(entry) {}

    const wchar_t* getDsid() override;
    const wchar_t* getDisplayName() override;
    int64_t getOffset() override;
    int64_t getTotalBytes() override;

private:
    const ::OvFileTransferStatus* m_entry;
};

class OvFileTransferStatusIteratorImpl : public OV::OvFileTransferStatusIterator {
public:
    explicit OvFileTransferStatusIteratorImpl(const std::vector<::OvFileTransferStatus>* entries)
        : m_entries(entries)
    {
    }

    bool hasNext() override { return m_position < m_entries->size(); }
    OV::OvFileTransferStatus* next() override;

private:
    const std::vector<::OvFileTransferStatus>* m_entries;
    std::size_t m_position = 0;
};

class OvStatusEventImpl : public OV::OvStatusEvent {
public:
    explicit OvStatusEventImpl(const ::OvStatusEvent* event) : m_event(event) {}

    bool isConnected() const override;
    bool isMetadataSyncActive() const override;
    bool hasDownloads() const override;
    int getUploadBandwidth() const override;
    int getDownloadBandwidth() const override;
    int getUploadCount() const override;
    int64_t getUploadBytes() const override;
    bool isFileSystemBusy() const override;
    wchar_t* getFsWatchStatus() const override;
    wchar_t* getFsScanStatus() const override;
    OV::OvFileTransferStatusIterator* getDownloads() const override;
    OV::OvFileTransferStatusIterator* getUploads() const override;

private:
    const ::OvStatusEvent* m_event;
};

} // namespace OVIMPL
