/*
 * Queues folders for scanning and works through them one at a time on a task group, handing the
 * entries of each folder to the reconciliator. Pending paths live in a trie, which decides what is
 * still wanted, and in a list, which keeps the order of arrival. State changes end in pump(),
 * which queues one scan or, once the trie is empty, a requested reconciliation; the finished task
 * calls pump() again, so work goes on until nothing is left. The queue and flags are guarded by
 * m_lock, which is let go while a folder is read. Nothing runs before start().
 */
#include "OvFsScanner.h"

#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "OvAuditDump.h"
#include "OvDatabaseStatus.h"
#include "OvException.h"
#include "OvFileNameHandler.h"
#include "OvFolderHelper.h"
#include "OvFsDb.h"
#include "OvFsFileStat.h"
#include "OvFsInfo.h"
#include "OvFsLocalExclusionSet.h"
#include "OvFsManager.h"
#include "OvFsMask.h"
#include "OvFsRootFolderMap.h"
#include "OvInvokeTask.h"
#include "OvLog.h"
#include "OvPathUtil.h"
#include "OvPlatformEventManager.h"
#include "OvPlatformError.h"
#include "OvPlatformEventTypes.h"
#include "OvPlatformFile.h"
#include "OvPlatformTrash.h"
#include "OvTaskGroup.h"
#include "OvTimeUtil.h"

OvLogger* OvFsScanner::s_plog = ovGetLogger(L"fs.scanner");
OvLogger* OvFsScanner::s_pqueueLog = ovGetLogger(L"fs.scanner.queue");

namespace {

OvLogger* const s_pscanWatchLog = ovGetLogger(L"fs.watcher");
OvLogger* const s_pscanStatLog = ovGetLogger(L"fs.stat");

// The scan status is published at most this often while busy.
constexpr int64_t kScanStatusIntervalMs = 256;

const wchar_t* scanExclusionReason(int result)
{
    switch (result) {
    case OvFolderHelper::kNotExcluded:
        return L"not_excluded";
    case OvFolderHelper::kExcludedName:
        return L"excluded_filename";
    case OvFolderHelper::kExcludedExtension:
        return L"excluded_extension";
    case OvFolderHelper::kInvalidName:
        return L"excluded_invalid";
    default:
        return L"unknown";
    }
}

// Drops one trailing slash, so "/A/B/" becomes "/A/B". A path of a single character is kept whole,
// which leaves the root "/" intact.
OvString scanTrimmed(const OvString& path)
{
    OvString out = path;
    if (out.size() > 1 && out.back() == L'/')
        out.pop_back();
    return out;
}

} // namespace

OvFsScanner::OvFsScanner(OvTaskManager* fsTasks, OvFsMask* mask, const OvFsReconciliator::Context& reconcile)
    : m_group(std::make_unique<OvTaskGroup>(fsTasks, true, true)),
      m_reconciliator(std::make_unique<OvFsReconciliator>(reconcile, *this)), m_mask(mask)
{
}

// The queued tasks hold a plain pointer to this scanner, so the group is stopped before any member
// is destroyed.
OvFsScanner::~OvFsScanner()
{
    m_group->stop();
}

// The reconciliator keeps its own copy of the pointer, so both are changed under one lock and must
// stay equal.
void OvFsScanner::setRootFolderMap(OvFsRootFolderMap* roots)
{
    Guard guard(m_lock);
    m_roots = roots;
    m_reconciliator->context().roots = roots;
}

void OvFsScanner::setMask(OvFsMask* mask)
{
    Guard guard(m_lock);
    m_mask = mask;
}

void OvFsScanner::scheduleScan(const OvString& path)
{
    OV_LOG(s_plog, 8, L"Scheduling for scan \"" << path << L"\"");
    Guard guard(m_lock);
    if (push(path))
        pump();
}

// Cuts the entry at its last slash and queues the folder with the scanner of the global manager:
// "/A/B/c.txt" queues "/A/B". An entry directly below "/" has its slash at position 0 and queues
// nothing, as does a missing manager.
void OvFsScanner::rescanFolderOf(const OvString& entry)
{
    const size_t slash = entry.find_last_of(L'/');
    OvFsManager* manager = OvFsManager::instance();
    if (manager && slash != OvString::npos && slash > 0)
        manager->getScanner().scheduleScan(entry.substr(0, slash));
}

// Adds a path unless a pending ancestor already stands for it, and returns whether it was added.
// The caller holds m_lock and calls pump() afterwards.
bool OvFsScanner::push(const OvString& path)
{
    const OvPathTrie<uint16_t>::LookupResult found = m_trie.lookup(path, OvPathTrie<uint16_t>::kFirstMatch);
    if (found.value) {
        OV_LOG(s_pqueueLog, 7, L"discarded \"" << path << L"\" because of ancestor \"" << path.substr(0, found.matched)
                                              << L"\"");
        return false;
    }
    // Pending descendants give way to the new path: with "/A/B" waiting, pushing "/A" leaves only
    // "/A" in the trie. The list still holds "/A/B", and pop() skips it later because the trie no
    // longer knows it.
    m_trie.removeSubtree(path);
    m_trie.insert(path, m_sequence);
    m_queue.push_back(scanTrimmed(path));
    OV_LOG(s_pqueueLog, 7, L"pushed \"" << path << L"\" (count: " << m_sequence << L")");
    logTrie();
    // The counter wraps from 65535 to 1, passing over 0.
    m_sequence = m_sequence == 65535 ? 1 : static_cast<uint16_t>(m_sequence + 1);
    return true;
}

// Takes the path and what lies below it out of the trie only. The list entries stay behind and are
// dropped by pop(). A scan that is already running is not interrupted.
void OvFsScanner::cancelScans(const OvString& path)
{
    OV_LOG(s_pqueueLog, 8, L"Canceling scan under \"" << path << L"\"");
    Guard guard(m_lock);
    const bool removed = m_trie.removeSubtree(path);
    OV_LOG(s_pqueueLog, 7, L"pruned \"" << path << L"\" did " << (removed ? L"" : L"not ") << L"remove descendants");
    logTrie();
}

// Takes list entries in order of arrival until one is still in the trie. Removing it there makes
// the trie the sole judge: if a path was cancelled and pushed again, the list holds it twice, the
// first entry is scanned and the second is skipped. Returns false once the list runs out; path
// then has no useful value.
bool OvFsScanner::pop(OvString& path)
{
    while (!m_queue.empty()) {
        path = std::move(m_queue.front());
        m_queue.pop_front();
        if (m_trie.find(path) && m_trie.remove(path)) {
            OV_LOG(s_pqueueLog, 8, L"popped \"" << path << L"\"; trie:");
            logTrie();
            return true;
        }
    }
    return false;
}

void OvFsScanner::logTrie()
{
    // Building the text walks the whole trie, so it is done only when the log level asks for it.
    if (!OV_LOG_ENABLED(s_pqueueLog, 8))
        return;
    std::wostringstream text;
    m_trie.dump(text);
    OV_LOG(s_pqueueLog, 8, L"trie:" << text.str());
}

// Only sets a flag; the pass waits until no scan is pending. Requests made before it is queued
// merge into one pass.
void OvFsScanner::requestReconciliation()
{
    Guard guard(m_lock);
    m_reconcileRequested = true;
    pump();
}

void OvFsScanner::rescanRoots()
{
    std::list<OvString> roots;
    OvFsRootFolderMap* map = nullptr;
    {
        // The lock covers just the copy of the pointer, and the map is asked for its roots after
        // the lock is released.
        Guard guard(m_lock);
        map = m_roots;
    }
    // Every outermost root: paths are absolute, so all keys lie below "".
    if (map)
        map->getRootPathsUnder(OvString(), roots);
    OV_LOG(s_plog, 6, L"changes were lost: scanning " << roots.size() << L" roots again");
    Guard guard(m_lock);
    for (const OvString& root : roots) {
        if (push(root))
            pump();
    }
    m_reconcileRequested = true;
    pump();
}

void OvFsScanner::start()
{
    Guard guard(m_lock);
    // Before the first start this pump() can queue nothing, since m_started is still false; the
    // one after the group has started does. On a later call this first pump() is the one that
    // takes up the request.
    m_reconcileRequested = true;
    pump();
    if (!m_started) {
        // Zero means that setRunStart() has given no time, so the current time becomes the start
        // of the run.
        if (m_startSeconds == 0)
            m_startSeconds = static_cast<int64_t>(std::time(nullptr));
        m_started = true;
        m_group->start();
        pump();
    }
}

// Chooses the next task; the caller holds m_lock. At most one task is outstanding, because either
// flag blocks another until its task has finished. Scans go before reconciliation, which is taken
// only with an empty trie, so records are not judged missing while folders still wait to be read.
void OvFsScanner::pump()
{
    if (m_started && !m_scanScheduled && !m_reconcileQueued) {
        if (m_trie.empty()) {
            if (m_reconcileRequested) {
                // Cleared when the pass is queued, not when it ends, so a request made during the
                // pass leads to another one.
                m_reconcileRequested = false;
                m_reconcileQueued = true;
                m_group->addTask(new OvInvoke1Task<void (*)(OvFsScanner*), OvFsScanner*>(
                    m_group.get(), ACE_Time_Value::zero, 0, &OvFsScanner::reconcileTask, this));
            }
            m_currentDir.clear();
            publishStatus(true);
        } else {
            m_scanScheduled = true;
            m_group->addTask(new OvInvoke1Task<void (*)(OvFsScanner*), OvFsScanner*>(
                m_group.get(), ACE_Time_Value::zero, 0, &OvFsScanner::scanNextTask, this));
            publishStatus(false);
        }
        return;
    }
    publishStatus(false);
}

// Idle status is published at once, while busy status is held to the interval: after an update at
// 1000 ms, one at 1200 is dropped and one at 1256 goes out. The caller holds m_lock, as
// m_currentDir and m_lastStatusTime are shared.
void OvFsScanner::publishStatus(bool idle)
{
    if (!idle) {
        const int64_t now = currentTimeMillis();
        const int64_t since = now - m_lastStatusTime;
        if (since < 0 || since < kScanStatusIntervalMs)
            return;
        m_lastStatusTime = now;
    }
    OvPlatformEventManager* events = OvPlatformEventManager::instance();
    if (!events)
        return;
    auto* event = new OvFileSystemScanEvent();
    if (!idle && !m_currentDir.empty()) {
        OvString name;
        getFileName(m_currentDir, name);
        event->setDir(name);
    }
    events->publish(event, 2);
}

void OvFsScanner::scanNextTask(OvFsScanner* scanner)
{
    scanner->scanNext();
}

void OvFsScanner::reconcileTask(OvFsScanner* scanner)
{
    // Runs without the scanner's lock held here, so paths can be queued meanwhile.
    // m_reconcileQueued stays set until the pass ends, which keeps pump() from starting a scan
    // beside it.
    scanner->m_reconciliator->reconcileMissingFiles();
    Guard guard(scanner->m_lock);
    scanner->m_reconcileQueued = false;
    scanner->pump();
}

// Scans one pending folder. m_scanScheduled stays true throughout, so paths pushed meanwhile are
// only queued; the closing pump() takes up the next one. If all list entries were cancelled, or
// the folder has no long name, nothing is scanned but the chain still moves on.
void OvFsScanner::scanNext()
{
    Guard guard(m_lock);
    OvString folded;
    if (pop(folded)) {
        OvString onDisk;
        if (OvFsFileStat::getLongPathName(folded, onDisk) != OvFsFileStat::kOk) {
            OV_LOG(s_plog, 6, L"no long name for \"" << folded << L"\": skipped");
        } else {
            m_currentDir = onDisk;
            publishStatus(false);
            // Reading a folder can take long and locks again for warnings and nested roots, so the
            // lock is given up here and taken back before the flags are touched.
            guard.release();
            OV_LOG(s_plog, 7, L"scanning \"" << onDisk << L"\"");
            const bool listed = scanFolder(folded, onDisk);
            guard.acquire();
            // A folder that could not be read at the last pass and can now:
            // its records not met by the scan are settled by another pass.
            if (listed && m_reconciliator->reachesUnexamined(folded))
                m_reconcileRequested = true;
        }
    }
    m_scanScheduled = false;
    pump();
}

// Reads a single level of one folder and reconciles its entries. False means that the folder could
// not be listed, which is kept apart from an empty folder, for which the result is true. The
// folded path is the key for records and masks, while the path on disk is used to reach the files.
bool OvFsScanner::scanFolder(const OvString& folded, const OvString& onDisk)
{
    std::vector<ovplatform::DirName> names;
    const std::string osDir = ovToOsString(onDisk);
    if (!ovplatform::listNames(osDir, names)) {
        OV_LOG(s_plog, 6, L"cannot list \"" << onDisk << L"\" (error " << ovplatform::getLastError()
                                            << L"): its records are left as they are");
        return false;
    }
    std::unique_ptr<OvFsLocalExclusionSet> exclusions = m_mask ? m_mask->getExclusionSet(folded) : nullptr;
    const OvString base = scanTrimmed(onDisk) + L"/";
    const OvString foldedBase = scanTrimmed(folded) + L"/";
    // The folder's re-stamps are saved together when the walk leaves it,
    // whichever way it leaves.
    struct FolderRestamps {
        OvFsReconciliator& reconciliator;
        explicit FolderRestamps(OvFsReconciliator& r) : reconciliator(r) { reconciliator.beginFolder(); }
        ~FolderRestamps() { reconciliator.endFolder(); }
    } restamps(*m_reconciliator);
    // Names that fold equal (case twins) share one record: only the entry
    // the resolver keeps for that record's file is reconciled, once, never
    // each twin in listing order against it.
    std::map<OvString, std::vector<const ovplatform::DirName*>> foldedNames;
    // All names are grouped before any is reconciled, since twins can only be recognised once the
    // full listing is known: "a.txt" and "A.txt" both land under "A.TXT".
    for (const ovplatform::DirName& entry : names) {
        OvString name;
        if (ovFromOsStringStrict(entry.name.data(), entry.name.size(), name)) {
            OvFileNameHandler::toUpperCase(name);
            foldedNames[name].push_back(&entry);
        }
    }
    std::set<OvString> twinsReconciled;
    for (const ovplatform::DirName& entry : names) {
        OvString name;
        // A name that is not valid UTF-8 has no text every computer can
        // store; a lossy decoding would make a record of another name.
        const bool decoded = ovFromOsStringStrict(entry.name.data(), entry.name.size(), name);
        if (!decoded || name.find(L'\\') != OvString::npos) {
            const OvString shown = base + ovFromOsString(entry.name);
            bool first = false;
            {
                Guard guard(m_lock);
                // insert() reports whether the name is new, so each such path is logged once, not
                // at every scan of its folder.
                first = m_warned.insert(shown).second;
            }
            if (first)
                OV_LOG(s_plog, 4, L"\"" << shown << L"\" is left out: its name "
                                        << (decoded ? L"holds a backslash" : L"is not valid UTF-8"));
            continue;
        }
        const OvString path = base + name;
        const int excluded = OvFolderHelper::checkExcluded(path);
        if (excluded != OvFolderHelper::kNotExcluded) {
            OV_LOG(s_pscanWatchLog, 8, L"excluding \"" << onDisk << L"/" << name << L"\" "
                                                       << scanExclusionReason(excluded));
            // Only a name excluded as a temporary one, and not a directory, is considered for the
            // Trash; the age and file type are checked in the call.
            if (excluded == OvFolderHelper::kExcludedName && ovplatform::isTemporaryName(entry.name) &&
                entry.type != ovplatform::kEntryDirectory)
                recycleStaleTemporary(path);
            continue;
        }
        OvString upper = name;
        OvFileNameHandler::toUpperCase(upper);
        const OvString foldedPath = foldedBase + upper;
        // Roots may lie below an excluded folder, and this walk will not descend to them, so they
        // are queued on their own.
        if (exclusions && exclusions->isExcluded(foldedPath)) {
            if (entry.type == ovplatform::kEntryDirectory) {
                std::list<OvString> roots;
                if (m_roots)
                    m_roots->getRootPathsUnder(foldedPath, roots);
                OV_LOG(s_plog, 8, L"excluding \"" << path << L"\" and scheduling " << roots.size()
                                                  << L" nested roots for scan");
                for (const OvString& root : roots) {
                    OV_LOG(s_plog, 8, L"scheduling nested root \"" << root << L"\" for scan");
                    scheduleScan(root);
                }
            } else {
                OV_LOG(s_plog, 6, L"excluding file \"" << path << L"\"");
            }
            continue;
        }
        const std::vector<const ovplatform::DirName*>& sameFolded = foldedNames[upper];
        const bool twins = sameFolded.size() > 1;
        // The first twin met settles the whole group and later ones are passed over, whichever
        // file is kept.
        if (twins && !twinsReconciled.insert(upper).second)
            continue;
        OvString canonical;
        OvFsInfo info;
        info.setFsPath(foldedPath);
        // The record's file is known by its number and, should the number
        // have gone to a new file, its birth time.
        std::pair<int64_t, int64_t> preferred{static_cast<int64_t>(entry.inode), 0};
        if (twins)
            preferred = keptTwin(foldedPath, base, sameFolded);
        const int status = OvFsFileStat::statEntry(path, canonical, info, preferred.first, preferred.second);
        if (status != OvFsFileStat::kOk) {
            OV_LOG(s_pscanStatLog, 8, L"skipping \"" << path << L"\": " << OvFsFileStat::statusName(status));
            continue;
        }
        OV_LOG(s_pscanStatLog, 8, L"dirent \"" << path << L"\" fsid " << info.getFsId() << L" size "
                                              << info.getFileSize() << L" mtime " << info.getLastWriteTime()
                                              << L" attrs " << info.getNativeAttributes());
        m_reconciliator->reconcileEntry(info, canonical, info.getFsPath());
    }
    return true;
}

// Finds which twin the record stands for, as file number and birth time. {0, 0} means no
// preference: there is no database, no record, or reading it failed. With a record of number 42
// born at 1000, a twin 42 born at 1000 yields {42, 1000}. If twin 42 was born at 2000, the number
// was reused and the name known to the account decides.
std::pair<int64_t, int64_t> OvFsScanner::keptTwin(const OvString& folded, const OvString& base,
                                                  const std::vector<const ovplatform::DirName*>& twins)
{
    const OvFsReconciliator::Context& context = m_reconciliator->context();
    if (!context.db)
        return {0, 0};
    std::unique_ptr<OvFsInfo> record;
    try {
        if (context.db->get(folded, record) != OV_DB_SUCCESS || !record)
            return {0, 0};
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"no record of \"" << folded << L"\": " << e.getMessage());
        return {0, 0};
    }
    const std::pair<int64_t, int64_t> recorded{record->getFsId(), record->getCreationTime()};
    if (recorded.first == 0)
        return recorded;
    // The record's file is still one of the twins: its number, unless the
    // number went to a new file (born at another time).
    for (const ovplatform::DirName* twin : twins) {
        if (static_cast<int64_t>(twin->inode) != recorded.first)
            continue;
        ovplatform::EntryStatus status;
        // Number alone is enough when the birth time is missing on either side or the status
        // cannot be read; only two known, different times rule the twin out.
        if (recorded.second == 0 || ovplatform::statNoFollow(ovToOsString(base) + twin->name, status) != 0 ||
            status.birthTime == 0 || status.birthTime == recorded.second)
            return recorded;
    }
    // The kept file is gone: its name holds the file that replaced it, and
    // the account keeps that name. The twin beside it stays left out.
    const OvString kept = context.accountName ? context.accountName(record->getDsId()) : OvString();
    for (const ovplatform::DirName* twin : twins) {
        OvString name;
        if (!kept.empty() && ovFromOsStringStrict(twin->name.data(), twin->name.size(), name) && name == kept) {
            OV_LOG(s_plog, 6, L"\"" << base << name << L"\" replaced the kept case twin: it stays the one synced");
            // The replacement has another birth time than the record, so the time is left at 0.
            return {static_cast<int64_t>(twin->inode), 0};
        }
    }
    // Neither number nor name matched, so the recorded identity is returned although no twin here
    // is known to carry it.
    return recorded;
}

void OvFsScanner::recycleStaleTemporary(const OvString& path)
{
    ovplatform::EntryStatus status;
    if (ovplatform::statNoFollow(ovToOsString(path), status) != 0)
        return;
    // The mask picks the file type out of the mode, and only regular files pass. As links are not
    // followed, a symbolic link is left in place.
    if ((status.mode & 0170000) != 0100000)
        return;
    // The creation time tells a temporary of an earlier run from one being
    // written now, even when the copy carried an old write time over.
    const int64_t made = status.birthTime != 0 ? status.birthTime : status.mtimeSeconds;
    int64_t start = 0;
    {
        Guard guard(m_lock);
        start = m_startSeconds;
    }
    // With a start of 1000, a file made at 999 goes to the Trash and one made at 1000 stays. While
    // the start is still 0, files with ordinary times stay.
    if (made >= start)
        return;
    if (ovplatform::moveToTrash(ovToOsString(path)))
        OV_LOG(s_plog, 6, L"engine temporary \"" << path << L"\" left by an earlier run went to the Trash");
    else
        OV_LOG(s_plog, 6, L"engine temporary \"" << path << L"\" left by an earlier run could not go to the Trash");
}

void OvFsScanner::waitForTasks()
{
    m_group->waitForAllTasks();
}

// A reconciliation that is requested but not yet queued does not count as busy. Paths waiting
// before start() do.
bool OvFsScanner::isBusy()
{
    Guard guard(m_lock);
    return m_scanScheduled || m_reconcileQueued || !m_trie.empty();
}

// Lists the trie, so cancelled paths are absent and the order is that of the trie, not the order
// in which they will be scanned.
std::list<OvString> OvFsScanner::queuedPaths()
{
    Guard guard(m_lock);
    std::list<OvString> out;
    for (auto it = m_trie.iterateAll(); !it.atEnd(); it.next())
        out.push_back(it.fullKey());
    return out;
}

uint16_t OvFsScanner::getSequence()
{
    Guard guard(m_lock);
    return m_sequence;
}

void OvFsScanner::setSequence(uint16_t value)
{
    Guard guard(m_lock);
    m_sequence = value == 0 ? 1 : value;
}

// Sets the limit used to tell old temporaries from current ones. A nonzero value given before
// start() is kept by it.
void OvFsScanner::setRunStart(int64_t seconds)
{
    Guard guard(m_lock);
    m_startSeconds = seconds;
}

void OvFsScanner::dump(OvAuditDump& dump)
{
    Guard guard(m_lock);
    dump.beginElement(L"scanner");
    if (!m_started)
        dump.addAttribute(L"running", false);
    dump.addAttribute(L"scan_scheduled", m_scanScheduled);
    dump.addAttribute(L"query_unreconcile", m_reconcileRequested);
    if (!m_trie.empty()) {
        dump.beginElement(L"scanqueue");
        // This is the sequence counter for the next push, so it can differ from the number of
        // paths listed below.
        dump.addAttribute(L"count", static_cast<uint32_t>(m_sequence));
        dump.beginElement(L"trie");
        for (auto it = m_trie.iterateAll(); !it.atEnd(); it.next()) {
            dump.beginElement(L"dir");
            dump.addAttribute(L"path", it.fullKey());
            dump.endElement();
        }
        dump.endElement();
        // The list may show paths that the trie above lacks: cancelled or replaced entries remain
        // until pop() reaches them.
        dump.beginElement(L"queue");
        for (const OvString& entry : m_queue) {
            dump.beginElement(L"dir");
            dump.addAttribute(L"path", entry);
            dump.endElement();
        }
        dump.endElement();
        dump.endElement();
    }
    if (m_lastStatusTime != 0 || !m_currentDir.empty()) {
        dump.beginElement(L"status");
        dump.addAttribute(L"dir", m_currentDir);
        char text[32] = {};
        // The status time is kept in milliseconds and is cut to whole seconds for the calendar
        // functions.
        const std::time_t seconds = static_cast<std::time_t>(m_lastStatusTime / 1000);
        std::tm parts{};
        localtime_r(&seconds, &parts);
        std::strftime(text, sizeof text, "%m/%d/%y %H:%M:%S", &parts);
        dump.addAttribute(L"latest_update", ovFromOsString(text));
        dump.endElement();
    }
    dump.endElement();
}
