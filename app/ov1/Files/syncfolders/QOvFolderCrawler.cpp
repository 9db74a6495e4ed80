#include "QOvFolderCrawler.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include "QOvLoggerInterface.h"
#include "QOvUiUtil.h"

namespace {

bool crawlerTracing()
{
    return uiLogger && uiLogger->logLevel() > 7;
}

void crawlerTrace(const QString& line)
{
    if (uiLogger)
        uiLogger->log(8, QStringLiteral("QOvFolderCrawler::") + line);
}

// A name that is not valid in the file-name encoding decodes with
// replacement characters and so names nothing on disk: such a folder can
// neither be listed nor synced under the name we have for it.
bool namesAnExistingFolder(const QString& path)
{
    return !path.contains(QChar::ReplacementCharacter) || QFileInfo(path).isDir();
}

} // namespace

QOvFolderCrawler::QOvFolderCrawler(Filter* filter)
    : QThread(nullptr), m_filter(filter)
{
    setObjectName(QStringLiteral("QOvFolderCrawler"));
    moveToThread(this);
    connect(this, &QThread::finished, this, &QOvFolderCrawler::slot_finished, Qt::DirectConnection);
    start(QThread::InheritPriority);
}

void QOvFolderCrawler::requestStop()
{
    QMutexLocker lock(&m_mutex);
    m_filter = nullptr;
    m_stopRequested = true;
}

bool QOvFolderCrawler::stopRequested()
{
    QMutexLocker lock(&m_mutex);
    return m_stopRequested;
}

bool QOvFolderCrawler::accepts(const QString& path)
{
    QMutexLocker lock(&m_mutex);
    return !m_filter || m_filter->acceptPath(path);
}

void QOvFolderCrawler::quit()
{
    if (isFinished())
        return;
    requestStop();
    QThread::quit();
}

void QOvFolderCrawler::run()
{
    exec();
}

void QOvFolderCrawler::slot_crawl(QString strPath, quint64 uParentId, bool bLimited)
{
    const QString mode = bLimited ? QStringLiteral("limited") : QStringLiteral("full");
    if (crawlerTracing())
        crawlerTrace(QStringLiteral("slot_crawl: starting crawl of %1 in %2 mode").arg(strPath, mode));
    QDirIterator it(strPath, QStringList(), QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    while (!stopRequested() && it.hasNext()) {
        const QString path = QDir::toNativeSeparators(it.next());
        if (!namesAnExistingFolder(path) || !accepts(path)) {
            if (crawlerTracing())
                crawlerTrace(QStringLiteral("slot_crawl: skipping %1").arg(path));
            continue;
        }
        if (crawlerTracing())
            crawlerTrace(QStringLiteral("slot_crawl: got %1").arg(path));
        emit sig_addPath(path, uParentId, bLimited);
        if (bLimited)
            break;
    }
    if (crawlerTracing())
        crawlerTrace(QStringLiteral("slot_crawl: finished crawl of %1 in %2 mode").arg(strPath, mode));
    emit sig_crawlerDone(strPath, uParentId, bLimited);
}

void QOvFolderCrawler::slot_finished()
{
    // Runs on the crawler's own thread as it ends: hand the object back to
    // the application's thread, whose event loop deletes it.
    requestStop();
    moveToThread(QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr);
    deleteLater();
}
