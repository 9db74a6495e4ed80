// The engine's message boxes, shown through the application's publisher:
// "Locked File" when a downloaded version cannot replace a file another
// program holds open, "Missing Folder" when a sync folder has gone and the
// engine stops syncing it, "Sync Folder Not Linked" when the account maps a
// sync folder to a folder that may not be synced here. Owned by the local folder sync manager and used on
// its "fs" thread; the locked-file message is shown once at a time and not
// again until a while after the user answered it.
#pragma once

#include <atomic>
#include <memory>

#include "OvString.h"
#include "OvUiMessagePublisher.h"

class OvLogger;
class OvTaskGroup;

class OvFsUiMessager {
public:
    // How long after the answer the locked-file message stays away.
    static constexpr int32_t kOkQuietSeconds = 5;
    static constexpr int32_t kRetryLaterQuietSeconds = 120;

    // publisher: may be null (nothing is shown); not owned. group: the
    // manager's group on the "fs" task manager (required, not owned), where
    // the quiet time after an answer ends.
    OvFsUiMessager(OvUiMessagePublisher* publisher, OvTaskGroup* group);
    ~OvFsUiMessager();
    OvFsUiMessager(const OvFsUiMessager&) = delete;
    OvFsUiMessager& operator=(const OvFsUiMessager&) = delete;

    void showLockedFileMessage(const OvString& path);
    // Shows nothing without a publisher.
    static void showMissingFolderMessage(const OvString& path, OvUiMessagePublisher* publisher);
    // why: the line that says why the folder at path is not linked. Shows
    // nothing without a publisher.
    static void showUnlinkedFolderMessage(const OvString& path, const OvString& why,
                                          OvUiMessagePublisher* publisher);

    OvUiMessagePublisher* getPublisher() const { return m_publisher; }
    // Null: nothing is shown from now on. The answer listener stays, as an
    // answer to a message already shown may still come.
    void setPublisher(OvUiMessagePublisher* publisher) { m_publisher = publisher; }
    // Set while the locked-file message is open and for the quiet time after.
    bool isDialogOpen() const { return m_dialogOpen->load(); }

    static OvLogger* s_plog;

private:
    class DialogResponseListener;

    OvUiMessagePublisher* m_publisher;
    OvTaskGroup* m_group;
    // Shared with the answer listener and its delayed clearing task, which
    // may still be queued when the messager goes.
    std::shared_ptr<std::atomic<bool>> m_dialogOpen;
    std::unique_ptr<DialogResponseListener> m_listener;
};
