/*
 * Builds the sync engine's messages to the user and hands them to a message publisher. The
 * locked-file message is rate limited by one atomic flag, shared by the messager, its answer
 * listener and the delayed clearing task. Showing the message sets the flag, the user's answer
 * queues a task, and that task clears it after a quiet time. The two folder messages use the
 * publisher passed in and keep no state, so repeated calls show repeated messages.
 */
#include "OvFsUiMessager.h"

#include <utility>

#include "OvFsFileStat.h"
#include "OvInvokeTask.h"
#include "OvLog.h"
#include "OvTaskGroup.h"

OvLogger* OvFsUiMessager::s_plog = ovGetLogger(L"fs.uimessage");

namespace {

// Takes the shared pointer by value, so a queued task keeps the flag alive without needing the
// messager.
void clearUiDialogOpen(std::shared_ptr<std::atomic<bool>> flag)
{
    flag->store(false);
}

} // namespace

// The answer to the locked-file message: decides how soon it may show again.
// Called on the application's side, so it only queues the clearing.
class OvFsUiMessager::DialogResponseListener : public OvUiMessagePublisher::Listener {
public:
    DialogResponseListener(std::shared_ptr<std::atomic<bool>> dialogOpen, OvTaskGroup* group)
        : m_dialogOpen(std::move(dialogOpen)), m_group(group)
    {
    }

    void handleResponse(const OvString& answer) override
    {
        OV_LOG(s_plog, 6, L"user chose \"" << answer << L"\" on locked file dialog");
        // Any answer other than exactly "Ok" gets the retry-later delay. The quiet time runs from
        // the answer, not from when the message appeared.
        const ACE_Time_Value delay(answer == L"Ok" ? kOkQuietSeconds : kRetryLaterQuietSeconds, 0);
        m_group->addTask(new OvInvoke1Task<void (*)(std::shared_ptr<std::atomic<bool>>),
                                           std::shared_ptr<std::atomic<bool>>>(m_group, delay, 0, &clearUiDialogOpen,
                                                                               m_dialogOpen));
    }

private:
    std::shared_ptr<std::atomic<bool>> m_dialogOpen;
    OvTaskGroup* m_group;
};

OvFsUiMessager::OvFsUiMessager(OvUiMessagePublisher* publisher, OvTaskGroup* group)
    : m_publisher(publisher), m_group(group), m_dialogOpen(std::make_shared<std::atomic<bool>>(false))
{
}

OvFsUiMessager::~OvFsUiMessager() = default;

void OvFsUiMessager::showLockedFileMessage(const OvString& path)
{
    if (!m_publisher || m_dialogOpen->load())
        return;
    // Only an answer leads to clearing this, so until one arrives further locked files are
    // skipped, whatever their path.
    m_dialogOpen->store(true);
    // Made once and reused. The publisher gets a raw pointer, while ownership stays here.
    if (!m_listener)
        m_listener = std::make_unique<DialogResponseListener>(m_dialogOpen, m_group);
    OvString shown;
    if (OvFsFileStat::getLongPathName(path, shown) != 0)
        shown = path;
    const OvString text = L"Brimwater is unable to save a new version of the file \"" + shown +
                          L"\" because an older version is in use by another application.  Please close the "
                          L"conflicting application to save the new version.";
    OV_LOG(s_plog, 6, L"opening dialog reading: " << text);
    m_publisher->showMessage(L"Locked File", text, L"Ok;Retry later", m_listener.get());
}

void OvFsUiMessager::showMissingFolderMessage(const OvString& path, OvUiMessagePublisher* publisher)
{
    if (!publisher)
        return;
    const OvString text = L"Brimwater will stop syncing the folder \"" + path +
                          L"\" because this folder cannot be found. You can later manually re-add this sync "
                          L"folder using the \"Add/Edit Sync Folder\" dialog box.";
    OV_LOG(s_plog, 6, L"opening dialog reading: " << text);
    publisher->showMessage(L"Missing Folder", text, L"Ok", nullptr);
}

// The reason lands mid-sentence, so pass a fragment without a final period: "the disk is full"
// reads "on this computer: the disk is full. You can choose".
void OvFsUiMessager::showUnlinkedFolderMessage(const OvString& path, const OvString& why,
                                               OvUiMessagePublisher* publisher)
{
    if (!publisher)
        return;
    const OvString text = L"Brimwater will not sync the folder \"" + path +
                          L"\" on this computer: " + why +
                          L". You can choose where this sync folder goes using the \"Add/Edit Sync Folder\" "
                          L"dialog box.";
    OV_LOG(s_plog, 6, L"opening dialog reading: " << text);
    publisher->showMessage(L"Sync Folder Not Linked", text, L"Ok", nullptr);
}
