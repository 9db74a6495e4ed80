// The platform event kinds of the foundation layer. Each sets its kind name
// and fields in its constructor with arguments; its factory constructor
// leaves them empty until loaded. Each exchanges its base's fields first.
#pragma once

#include <cstdint>

#include "OvAuthToken.h"
#include "OvPath.h"
#include "OvPlatformEvent.h"
#include "OvSyncStatus.h"

// The caller supplies the kind name, so this one class can serve several sync notices; a listener
// has to read getName() to tell them apart.
class OvSyncEvent : public OvPlatformEvent {
public:
    OvSyncEvent() = default;
    OvSyncEvent(const OvString& name, const OvSyncStatus& status) : OvPlatformEvent(name), m_status(status) {}
    void exchange(OvExchangeContext& context) override;
    // Returns a reference into the event, which the last release() deletes. To use the status
    // after handleEvent returns, copy it or hold the event with addRef().
    const OvSyncStatus& getStatus() const { return m_status; }

private:
    OvSyncStatus m_status;
};

class OvBucketSyncEvent : public OvPlatformEvent {
public:
    OvBucketSyncEvent() = default;
    // The three adjacent flags share one type, so the compiler will not notice swapped arguments:
    // bucket 3, still in progress with uploads done and downloads not, is (3, true, true, false).
    OvBucketSyncEvent(uint32_t bucket, bool inProgress, bool uploadsComplete, bool downloadsComplete);
    void exchange(OvExchangeContext& context) override;
    uint32_t getBucket() const { return m_bucket; }
    bool isInProgress() const { return m_inProgress; }
    bool areUploadsComplete() const { return m_uploadsComplete; }
    bool areDownloadsComplete() const { return m_downloadsComplete; }

private:
    uint32_t m_bucket = 0;
    bool m_inProgress = false;
    bool m_uploadsComplete = false;
    bool m_downloadsComplete = false;
};

class OvMessageChannelErrorEvent : public OvPlatformEvent {
public:
    OvMessageChannelErrorEvent() = default;
    // The kind name is "channel", not the class name, and that is the string the events file
    // configuration must list for this event to be written. Being explicit, it keeps a bare status
    // number from turning into an event by conversion.
    explicit OvMessageChannelErrorEvent(uint32_t statusCode) : OvPlatformEvent(L"channel"), m_statusCode(statusCode) {}
    void exchange(OvExchangeContext& context) override;
    uint32_t getStatusCode() const { return m_statusCode; }

private:
    uint32_t m_statusCode = 0;
};

class OvVolumeBootstrapEvent : public OvPlatformEvent {
public:
    OvVolumeBootstrapEvent() = default;
    explicit OvVolumeBootstrapEvent(uint32_t volumeId) : OvPlatformEvent(L"volumeBootstrap"), m_volumeId(volumeId) {}
    void exchange(OvExchangeContext& context) override;
    uint32_t getVolumeId() const { return m_volumeId; }

private:
    uint32_t m_volumeId = 0;
};

// An event about one user: carries that user's token and the creation time
// (whole seconds since 1970).
class OvUserEvent : public OvPlatformEvent {
public:
    OvUserEvent();
    OvUserEvent(const OvAuthToken& token, const OvString& name);
    void exchange(OvExchangeContext& context) override;
    const OvAuthToken& getAuthToken() const { return m_authToken; }
    uint32_t getTimestamp() const { return m_timestamp; }

private:
    OvAuthToken m_authToken;
    // Has no default value, unlike the number fields of the derived events, so both constructors
    // must set it before anything reads it. Unsigned 32-bit seconds last until early 2106.
    uint32_t m_timestamp;
};

class OvLoginEvent : public OvUserEvent {
public:
    OvLoginEvent() = default;
    OvLoginEvent(const OvAuthToken& token, const OvString& username, uint32_t authResult)
        : OvUserEvent(token, L"login"), m_username(username), m_authResult(authResult)
    {
    }
    // Three levels take part, base first: the kind name, then the token and timestamp of
    // OvUserEvent, then the username and result held here.
    void exchange(OvExchangeContext& context) override;
    const OvString& getUsername() const { return m_username; }
    uint32_t getAuthResult() const { return m_authResult; }

private:
    OvString m_username;
    uint32_t m_authResult = 0;
};

class OvNetworkEvent : public OvUserEvent {
public:
    OvNetworkEvent() = default;
    // One event covers one direction: sending 200 bytes and receiving 900 takes two, (token, 200,
    // false) and (token, 900, true).
    OvNetworkEvent(const OvAuthToken& token, uint32_t bytes, bool incoming)
        : OvUserEvent(token, L"network"), m_bytes(bytes), m_incoming(incoming)
    {
    }
    void exchange(OvExchangeContext& context) override;
    uint32_t getBytes() const { return m_bytes; }
    bool isIncoming() const { return m_incoming; }

private:
    uint32_t m_bytes = 0;
    bool m_incoming = false;
};

// Built by the accepting roles; they carry no kind name.
class OvFileEvent : public OvUserEvent {
public:
    OvFileEvent() = default;
    // OvUserEvent requires a name, so an empty one is passed up. A listener cannot tell this event
    // from an OvVolumeEvent by getName() and has to go by its type.
    OvFileEvent(const OvAuthToken& token, uint16_t transferState)
        : OvUserEvent(token, OvString()), m_transferState(transferState)
    {
    }
    void exchange(OvExchangeContext& context) override;
    uint16_t getTransferState() const { return m_transferState; }

private:
    uint16_t m_transferState = 0;
};

class OvVolumeEvent : public OvUserEvent {
public:
    OvVolumeEvent() = default;
    OvVolumeEvent(const OvAuthToken& token, uint32_t volumeId, uint16_t volumeOp, uint64_t milliseconds)
        : OvUserEvent(token, OvString()), m_volumeId(volumeId), m_volumeOp(volumeOp), m_milliseconds(milliseconds)
    {
    }
    void exchange(OvExchangeContext& context) override;
    uint32_t getVolumeId() const { return m_volumeId; }
    uint16_t getVolumeOp() const { return m_volumeOp; }
    uint64_t getMilliseconds() const { return m_milliseconds; }

private:
    uint32_t m_volumeId = 0;
    uint16_t m_volumeOp = 0;
    // 64 bits wide because a 32-bit millisecond count would wrap after about 49.7 days.
    uint64_t m_milliseconds = 0;
};

class OvFileProgressEvent : public OvPlatformEvent {
public:
    OvFileProgressEvent() = default;
    // The key is copied into the event, since delivery runs later on another thread, when the
    // publisher's string may be gone. Offset and total are signed 64-bit, so sizes above 2 GB fit.
    OvFileProgressEvent(const OvString& key, int64_t offset, int64_t total)
        : OvPlatformEvent(L"file_progress"), m_key(key), m_offset(offset), m_total(total)
    {
    }
    void exchange(OvExchangeContext& context) override;
    const OvString& getKey() const { return m_key; }
    int64_t getOffset() const { return m_offset; }
    int64_t getTotal() const { return m_total; }

private:
    OvString m_key;
    int64_t m_offset = 0;
    int64_t m_total = 0;
};

class OvFileTransferStatusEvent : public OvPlatformEvent {
public:
    OvFileTransferStatusEvent() = default;
    // The kind name stays "file_upload_status" whatever type holds, so a listener that cares about
    // the type must check getType(). cur comes before total, and swapping them would compile
    // unnoticed.
    OvFileTransferStatusEvent(const OvPath& dsid, const OvString& key, uint32_t type, int64_t cur, int64_t total)
        : OvPlatformEvent(L"file_upload_status"), m_dsid(dsid), m_key(key), m_type(type), m_cur(cur), m_total(total)
    {
    }
    void exchange(OvExchangeContext& context) override;
    const OvPath& getDsid() const { return m_dsid; }
    const OvString& getKey() const { return m_key; }
    uint32_t getType() const { return m_type; }
    int64_t getCurrent() const { return m_cur; }
    int64_t getTotal() const { return m_total; }

private:
    OvPath m_dsid;
    OvString m_key;
    uint32_t m_type = 0;
    int64_t m_cur = 0;
    int64_t m_total = 0;
};

// Local folder events naming a directory; "dir" is left out while empty.
class OvFileSystemWatchEvent : public OvPlatformEvent {
public:
    // Sets the kind name even without arguments, so an event fresh from the factory already has it
    // before loading. The directory is given separately through setDir().
    OvFileSystemWatchEvent() : OvPlatformEvent(L"fs_watch") {}
    void exchange(OvExchangeContext& context) override;
    const OvString& getDir() const { return m_dir; }
    // Call it before publish(): listeners on other threads read the string without a lock, so a
    // later change would race with them.
    void setDir(const OvString& dir) { m_dir = dir; }

private:
    OvString m_dir;
};

// Has the same shape as OvFileSystemWatchEvent; the separate class and kind name let listeners and
// the events file choose scans without watches.
class OvFileSystemScanEvent : public OvPlatformEvent {
public:
    OvFileSystemScanEvent() : OvPlatformEvent(L"fs_scan") {}
    void exchange(OvExchangeContext& context) override;
    const OvString& getDir() const { return m_dir; }
    void setDir(const OvString& dir) { m_dir = dir; }

private:
    OvString m_dir;
};

class OvConnectionIOErrorEvent : public OvPlatformEvent {
public:
    OvConnectionIOErrorEvent() = default;
    explicit OvConnectionIOErrorEvent(const OvString& storageKey)
        : OvPlatformEvent(L"connection_io_error"), m_storageKey(storageKey)
    {
    }
    void exchange(OvExchangeContext& context) override;
    const OvString& getStorageKey() const { return m_storageKey; }

private:
    OvString m_storageKey;
};
