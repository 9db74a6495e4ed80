// The data of items cut, copied or dragged out of the Files views: the
// record/parent pairs in the plug-in's own format, and for other programs
// the local files behind them as a URL list (and the desktop's copied-files
// list), rendered only when a program asks, since that may expand folders
// and download files. The clipboard owns data put on it, a drag its own.
// GUI thread only.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include "QOvSdkTypedRecord.h"

class QOvFilesManager;

class QOvFilesMimeData : public QMimeData
{
    Q_OBJECT
public:
    enum Mode { Cut = 0, Copy = 1, Drag = 2 };

    // filesManager may be null (nothing can be expanded or rendered then).
    QOvFilesMimeData(const QList<QOvSdkRecordParentPair>& pairs, int mode, const QString& sourceFolderId,
                     QOvFilesManager* filesManager);
    ~QOvFilesMimeData() override;

    // The plug-in's own format and the formats offered to other programs.
    static QString internalFormat();
    static QString uriListFormat();
    static QString copiedFilesFormat();
    // Internal data larger than this is refused unread: no selection comes
    // near it, so it is damage or a flood.
    static constexpr int kMaxInternalBytes = 8 * 1024 * 1024;

    // The internal format: per pair its text as a stream string (32-bit
    // big-endian byte length, UTF-16 big-endian), no count, no header.
    static QByteArray serialisePairs(const QList<QOvSdkRecordParentPair>& pairs);
    // Reads strings until the data ends or stops making sense; pairs that
    // do not parse are skipped. Data over kMaxInternalBytes gives nothing.
    static QList<QOvSdkRecordParentPair> parsePairs(const QByteArray& bytes);

    const QList<QOvSdkRecordParentPair>& recordPairs() const { return m_pairs; }
    int mode() const { return m_mode; }
    // The parent id of the first pair; empty without pairs.
    QString sourceParentId() const;
    // The source folder's display path and "/".
    QString basePath() const { return m_basePath; }

    // Every pair with, for folders, everything below them (folders before
    // their members), expanded once by a datastore task while the GUI waits
    // in its own loop, at most waitBoundMs, with the wait cursor. complete
    // is false when the expansion timed out, failed or was cancelled; the
    // list then holds what was found.
    QList<QOvSdkRecordParentPair> expandedPairs(bool* complete = nullptr) const;
    // Every file of the expansion has a local copy (nothing downloaded);
    // false when the expansion did not complete.
    bool allLocallyAvailable() const;
    // Every pair is a deleted item or a folder in Deleted Files; true for
    // no pairs.
    bool onlyDeletedItems() const;
    // For log lines: "cut"/"copy"/"drag", the pairs and the base path.
    QString describe() const;

    // How long an expansion or a download for other programs may hold the
    // caller (60 s unless a test sets less).
    void setWaitBoundMs(int ms) { m_waitBoundMs = ms; }
    int waitBoundMs() const { return m_waitBoundMs; }

    // The local files other programs get: renders on first use. A folder
    // synced here is named where it is; a folder that is not (another
    // computer's) is rebuilt whole as one folder in this data's staging
    // folder, its members under their account names made local.
    QList<QUrl> localUrls() const;

    // Where copies handed to other programs are made: "ov1_clipboard" in
    // the shell's data directory; empty without an absolute one.
    static QString stagingRoot(QOvFilesManager* filesManager);

    bool hasFormat(const QString& mimeType) const override;
    QStringList formats() const override;

protected:
    QVariant retrieveData(const QString& mimeType, QVariant::Type type) const override;

private:
    bool renderLocalUrls() const;
    bool downloadMissing(const QList<QOvSdkTypedRecord>& files) const;
    QString localPathOf(const QString& fileId) const;
    QString displayNameOf(const QString& fileId) const;
    // A copy of the file's cached copy under its name in the account, in
    // this data's own staging folder; empty when none could be made.
    QString stagedCopy(const QString& fileId, const QString& cachedPath) const;
    // This data's own folder below the staging root, made on first use;
    // empty when it cannot be.
    QString stagingDir() const;
    // A new folder (folder true) or a copy of source, named by the account
    // name made local and unique in directory, checked inside the staging
    // folder right before it is made; its path, empty when none was made.
    QString stagedEntry(const QString& directory, const QString& accountName, bool folder,
                        const QString& source) const;
    bool isInDeletedFiles(const QString& folderId) const;

    QList<QOvSdkRecordParentPair> m_pairs;
    int m_mode;
    QString m_sourceFolderId;
    QString m_basePath;
    QOvFilesManager* m_filesManager;
    int m_waitBoundMs = 60000;

    // Made on first use by the const readers.
    mutable bool m_expanded = false;
    mutable bool m_expansionComplete = false;
    mutable QList<QOvSdkRecordParentPair> m_expansion;
    // The account names of the expanded folders and of the files below
    // them, by id.
    mutable QHash<QString, QString> m_names;
    mutable bool m_rendered = false;
    mutable QList<QUrl> m_urls;
    // A request that arrives while one is rendered (the wait runs the event
    // loop) gets nothing rather than starting a second.
    mutable QString m_stagingDir;
    mutable bool m_expanding = false;
    mutable bool m_rendering = false;
};
