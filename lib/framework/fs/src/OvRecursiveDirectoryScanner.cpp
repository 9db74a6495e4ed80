/*
 * Walks a directory tree depth first with a stack of open readers, one per level, instead of
 * recursive calls. scan() keeps asking the top reader for its next entry, pushes a reader for each
 * directory found and pops a reader that is finished or failed. Entries, errors and excessive
 * depth go to the handlers, and the mode decides whether a directory is reported before or after
 * its contents. The root itself is not reported as an entry.
 */
#include "OvRecursiveDirectoryScanner.h"

#include "OvDirectoryReader.h"
#include "OvFileStat.h"

OvRecursiveDirectoryScanner::OvRecursiveDirectoryScanner(int mode) : m_mode(mode) {}

OvRecursiveDirectoryScanner::~OvRecursiveDirectoryScanner() = default;

void OvRecursiveDirectoryScanner::scan(const OvString& root)
{
    push(root);
    while (!m_stack.empty()) {
        OvDirectoryReader& top = *m_stack.back();
        int error = 0;
        if (top.next(error)) {
            if (error != 0) {
                // The listing's path must outlive the reader for the callback.
                OvString path = top.getPath();
                m_stack.pop_back();
                onError(path, error);
                continue;
            }
            const OvFileStat& stat = top.getEntryStat();
            bool isDir = stat.isDirectory();
            if (!isDir || m_mode == ReportDirectoryBeforeContents)
                onEntry(top.getEntryPath(), stat);
            if (isDir)
                push(top.getEntryPath());
            continue;
        }
        m_stack.pop_back();
        // The reader below is still positioned on the directory just finished.
        if (m_mode == ReportDirectoryAfterContents && !m_stack.empty()) {
            OvDirectoryReader& parent = *m_stack.back();
            onEntry(parent.getEntryPath(), parent.getEntryStat());
        }
    }
}

void OvRecursiveDirectoryScanner::push(const OvString& path)
{
    auto reader = std::make_unique<OvDirectoryReader>(path);
    int error = reader->open();
    if (error != 0) {
        onError(path, error);
        return;
    }
    // The root does not count as a level: with a kMaxDepth of 2, three readers may be open. The
    // refused reader is released before the handler runs.
    if (m_stack.size() > static_cast<size_t>(kMaxDepth)) {
        reader.reset();
        onMaxDepth(path);
        return;
    }
    m_stack.push_back(std::move(reader));
}
