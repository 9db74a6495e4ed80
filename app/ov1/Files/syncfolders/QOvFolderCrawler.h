#pragma once

#include <QMutex>
#include <QString>
#include <QThread>

// Lists folders one level at a time on a thread of its own, so that a slow
// disk never holds up the window. The crawler object lives in its own
// thread (its slots run there); results go back as queued signals that name
// the asking item by an id, never by pointer: the item may be gone by the
// time an answer arrives, and the tree that asked then simply skips it.
class QOvFolderCrawler : public QThread
{
    Q_OBJECT

public:
    // Decides which listed folders are reported; consulted under the
    // crawler's mutex, never after requestStop.
    class Filter
    {
    public:
        virtual ~Filter() = default;
        virtual bool acceptPath(const QString& path) = 0;
    };

    // Starts the thread at once. The crawler deletes itself once its thread
    // has ended (after quit); the filter is not owned.
    explicit QOvFolderCrawler(Filter* filter);

    // From any thread: the running crawl ends at its next entry, queued
    // crawls do nothing, and the filter is no longer used.
    void requestStop();

signals:
    // bLimited repeats the request's mode: a limited answer only tells
    // that the folder has a sub-folder.
    void sig_addPath(QString strPath, quint64 uParentId, bool bLimited);
    void sig_crawlerDone(QString strPath, quint64 uParentId, bool bLimited);

public slots:
    // Stops and ends the thread; nothing once it has ended.
    void quit();
    // Lists the sub-folders of strPath (no links, no hidden ones): every one
    // in full mode, only the first accepted one in limited mode.
    void slot_crawl(QString strPath, quint64 uParentId, bool bLimited);

protected:
    void run() override;

private slots:
    void slot_finished();

private:
    bool stopRequested();
    bool accepts(const QString& path);

    QMutex m_mutex;
    bool m_stopRequested = false;
    Filter* m_filter;
};
