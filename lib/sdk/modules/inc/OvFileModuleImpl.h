// The program's file module: fetches versions through the file cache for
// the program (one OvFileAdapter per pending request, called back on the
// shared thread task manager), copies file groups into other folders, and
// reads the transfer rates the photos status manager keeps.
//
// Locks: m_lock guards the adapter map only and is never held while an
// adapter is cancelled, deleted or calls out. The transfer listener is called
// under the status manager's lock and m_listenerLock, in that order; the
// module never takes the manager's lock while holding one of its own.
#pragma once

#include <map>
#include <memory>

#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include "OvFileModule.h"
#include "OvPhotosStatusListener.h"
#include "OvString.h"

class OvDatastoreSession;
class OvFileGroup;
class OvLogger;
class OvResultSet;
class OvTaskGroup;

namespace OVIMPL {

class OvFileAdapter;

class OvFileModuleImpl : public OV::OvFileModule, public OvPhotosStatusListener {
public:
    OvFileModuleImpl();
    // Takes its status registration back (waiting for a running status
    // call), then cancels and deletes the adapters still pending: nothing
    // calls a module that is gone, nor a listener after it.
    ~OvFileModuleImpl() override;

    OvModuleStatus start(OV::OvSession* session) override;
    OvModuleStatus stop() override;
    bool isReady() override;

    bool requestFile(OV::OvFileGroup* file, OV::OvFileInfo* version, const wchar_t* targetPath, OV::OvFilesView* view,
                     OV::OvFileRequestListener* listener, bool keepExisting, int* status) override;
    bool cancelFileRequest(OV::OvFileGroup* file, OV::OvFileInfo* version) override;
    OV::OvFileGroup* replicateFileGroup(OV::OvFileGroup* file, OV::OvFolder* folder, bool skipCache) override;
    void setTransferListener(OV::OvFileTransferListener* listener) override;
    int getRemainingUploadCount() override;
    unsigned int getUploadRate() override;
    // Valid until the next call of the same getter.
    const wchar_t* getUploadRateText() override;
    unsigned int getDownloadRate() override;
    const wchar_t* getDownloadRateText() override;

    // OvPhotosStatusListener
    void uploadsFinished() override {}
    void statusChanged(const OvString& text) override;

    // Moves the version's file into the cache its size (or its cache name)
    // chooses; true when moved.
    bool moveFileToCache(OV::OvFileGroup* file, const wchar_t* key);

    // The request key of a version: the group's path followed by the key.
    static OvString requestKey(const OV::OvFileGroup& file, const OvString& versionKey);
    // Takes the adapter of key out of the map and deletes it, later on the
    // clean-up group when deferred (from the adapter's own callback). Does
    // nothing when the key is gone (cancelled, or the module is ending).
    void removeAdapter(const OvString& key, bool deferred);
    // Number of pending requests (tests).
    size_t pendingRequests();

    static OvLogger* s_plog;

private:
    OV::OvFileGroup* copyFileGroup(::OvFileGroup& source, OV::OvFolder* folder, OvDatastoreSession& session,
                                   bool skipCache);
    OV::OvFileGroup* doReplicateFileGroup(::OvFileGroup& source, OV::OvFolder* folder, OvDatastoreSession& session);
    void copyReplicatedFiles(::OvFileGroup& source, ::OvFileGroup& copy);
    static void disposeNow(std::unique_ptr<OvFileAdapter> adapter);

    ACE_Thread_Mutex m_lock;
    std::map<OvString, std::unique_ptr<OvFileAdapter>> m_adapters;
    std::unique_ptr<OvTaskGroup> m_cleanup;
    bool m_ending = false;
    bool m_ready = false;
    OvDatastoreSession* m_session = nullptr;

    ACE_Recursive_Thread_Mutex m_listenerLock;
    OV::OvFileTransferListener* m_transferListener = nullptr;
    // Guards only the copies below; nothing is taken while it is held.
    ACE_Thread_Mutex m_textLock;
    OvString m_uploadText;
    OvString m_downloadText;
};

} // namespace OVIMPL
