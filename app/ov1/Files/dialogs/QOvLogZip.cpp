/*
 * Packs log files and folders into a new zip through minizip. write() walks the paths, names each
 * file with entryName() and hands it to a LogZipWriter, which owns the archive handle and streams
 * one file at a time into it. The calls must run in order: open, add() for each file, then
 * close(). The first failure ends the walk, and its text travels back through one string. The
 * archive is then deleted, so a caller finds either a finished zip or none.
 */
#include "QOvLogZip.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <minizip/zip.h>
#include <zlib.h>

namespace {

// Small enough to stay in cache, large enough that the per-call cost of
// the deflate stream does not show.
constexpr qint64 kLogZipChunk = 256 * 1024;

class LogZipWriter
{
public:
    explicit LogZipWriter(const QString& path) : m_path(path)
    {
        // APPEND_STATUS_CREATE starts an empty archive, replacing a file already at that path.
        m_zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    }
    ~LogZipWriter()
    {
        // Reached with an open handle only when close() was not called, which is the case after a
        // failed add().
        if (m_zip)
            zipClose(m_zip, nullptr);
    }
    bool isOpen() const { return m_zip != nullptr; }

    // error must not be null here; write() passes its own string. An empty stopped function means
    // the copy is not interrupted.
    bool add(const QString& entryName, const QString& filePath, QString* error, const std::function<bool()>& stopped)
    {
        QFile file(filePath);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1: %2").arg(filePath, file.errorString());
            return false;
        }
        const QFileInfo info(filePath);
        const QDateTime modified = info.lastModified().toLocalTime();
        zip_fileinfo zi{};
        zi.tmz_date.tm_sec = static_cast<uInt>(modified.time().second());
        zi.tmz_date.tm_min = static_cast<uInt>(modified.time().minute());
        zi.tmz_date.tm_hour = static_cast<uInt>(modified.time().hour());
        zi.tmz_date.tm_mday = static_cast<uInt>(modified.date().day());
        // zip_fileinfo counts months from 0 while QDate counts from 1, so March is stored as 2.
        // The year goes in whole.
        zi.tmz_date.tm_mon = static_cast<uInt>(modified.date().month() - 1);
        zi.tmz_date.tm_year = static_cast<uInt>(modified.date().year());
        // Sizes of 4 GiB and more need the 64-bit extra field; below that
        // the entry carries none.
        const int zip64 = file.size() >= 0xffffffffLL ? 1 : 0;
        const QByteArray name = entryName.toLatin1();
        // Negative window bits make zlib emit raw deflate data without its own header, which is
        // the form a zip entry holds.
        if (zipOpenNewFileInZip3_64(m_zip, name.constData(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0,
                                    zip64) != ZIP_OK) {
            *error = QStringLiteral("cannot add %1").arg(entryName);
            return false;
        }
        QByteArray chunk(static_cast<int>(kLogZipChunk), Qt::Uninitialized);
        bool ok = true;
        // A 600 KiB file is read as 256, 256 and 88 KiB, then a read of 0 ends the loop; stopped
        // is asked before each of these four reads.
        for (;;) {
            if (stopped && stopped()) {
                *error = QStringLiteral("stopped");
                ok = false;
                break;
            }
            const qint64 got = file.read(chunk.data(), kLogZipChunk);
            if (got < 0) {
                *error = QStringLiteral("cannot read %1: %2").arg(filePath, file.errorString());
                ok = false;
                break;
            }
            if (got == 0)
                break;
            if (zipWriteInFileInZip(m_zip, chunk.constData(), static_cast<unsigned>(got)) != ZIP_OK) {
                *error = QStringLiteral("cannot write %1").arg(entryName);
                ok = false;
                break;
            }
        }
        // The entry is closed even after an error, so that the archive itself can still be closed.
        // Testing ok last keeps the first error text from being overwritten.
        if (zipCloseFileInZip(m_zip) != ZIP_OK && ok) {
            *error = QStringLiteral("cannot finish %1").arg(entryName);
            ok = false;
        }
        return ok;
    }

    bool close(QString* error)
    {
        const int result = zipClose(m_zip, nullptr);
        // zipClose releases the handle whatever it returns, so it is cleared before the result is
        // looked at; otherwise the destructor would close it again.
        m_zip = nullptr;
        if (result != ZIP_OK) {
            *error = QStringLiteral("cannot finish %1").arg(m_path);
            return false;
        }
        return true;
    }

private:
    QString m_path;
    zipFile m_zip = nullptr;
};

} // namespace

// With dataDir "/data", "/data/a/b.log" becomes "a/b.log". The added slash keeps "/database/b.log"
// from matching; that one becomes "b.log".
QString QOvLogZip::entryName(const QString& dataDir, const QString& filePath)
{
    const QString file = QDir::fromNativeSeparators(QDir::cleanPath(filePath));
    const QString base = QDir::fromNativeSeparators(QDir::cleanPath(dataDir));
    if (!base.isEmpty() && file.startsWith(base + QLatin1Char('/')))
        return file.mid(base.size() + 1);
    return QFileInfo(file).fileName();
}

bool QOvLogZip::write(const QString& zipPath, const QString& dataDir, const QStringList& paths, QString* error,
                      const std::function<bool()>& stopped)
{
    QString reason;
    bool ok = true;
    {
        // The inner block destroys the writer before the file is removed below, since Windows does
        // not delete a file that is still open.
        LogZipWriter writer(zipPath);
        if (!writer.isOpen()) {
            reason = QStringLiteral("cannot create %1").arg(zipPath);
            ok = false;
        }
        // A path that does not exist is not a folder, so it goes to add() and fails the whole
        // archive. An empty folder adds nothing and is no error.
        for (int i = 0; ok && i < paths.size(); ++i) {
            const QFileInfo info(paths.at(i));
            if (info.isDir()) {
                const QDir folder(info.absoluteFilePath());
                const QStringList names = folder.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
                for (const QString& name : names) {
                    const QString path = folder.absoluteFilePath(name);
                    if (!writer.add(entryName(dataDir, path), path, &reason, stopped)) {
                        ok = false;
                        break;
                    }
                }
            } else if (!writer.add(entryName(dataDir, info.absoluteFilePath()), info.absoluteFilePath(), &reason, stopped)) {
                ok = false;
            }
        }
        if (ok)
            ok = writer.close(&reason);
    }
    if (!ok) {
        QFile::remove(zipPath);
        if (error)
            *error = reason;
    }
    return ok;
}
