#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

// Small helpers the local tests share: files of a given size, and another
// process that holds a byte-range lock on a file until told to let go.

inline bool ov1WriteFile(const QString& path, int bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(QByteArray(bytes, 'x')) == bytes;
}

// A child process that opens the file and holds an open-file-description
// lock of the given type (F_WRLCK, F_RDLCK) on all of it until this object
// goes. The child only makes system calls between fork and _exit.
class QOvLockHolder
{
public:
    QOvLockHolder(const QString& path, short type)
    {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(m_release) != 0)
            return;
        const QByteArray file = QFile::encodeName(path);
        m_child = ::fork();
        if (m_child == 0) {
            ::close(ready[0]);
            ::close(m_release[1]);
            const int fd = ::open(file.constData(), type == F_WRLCK ? O_RDWR : O_RDONLY);
            struct flock lock {};
            lock.l_type = type;
            lock.l_whence = SEEK_SET;
            char status = (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0) ? 'y' : 'n';
            (void)::write(ready[1], &status, 1);
            char done;
            (void)::read(m_release[0], &done, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(m_release[0]);
        char status = 'n';
        if (m_child > 0 && ::read(ready[0], &status, 1) == 1)
            m_locked = status == 'y';
        ::close(ready[0]);
    }
    ~QOvLockHolder()
    {
        if (m_child > 0) {
            ::close(m_release[1]);
            int status = 0;
            ::waitpid(m_child, &status, 0);
        }
    }
    bool locked() const { return m_locked; }

private:
    pid_t m_child = -1;
    int m_release[2] = {-1, -1};
    bool m_locked = false;
};

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

// Runs work on a thread of its own that sees a fresh 4 MiB tmpfs mounted at
// mountPoint (an existing empty folder), in a mount namespace private to
// that thread, so nothing outside the test ever sees the mount. Returns
// why it could not (work then did not run), or an empty text. Needs the
// right to make a mount namespace, which a process with threads has only
// as the system's administrator: an unprivileged one cannot enter a user
// namespace once it runs threads.
inline QString ov1RunOnPrivateTmpfs(const QString& mountPoint, const std::function<void()>& work)
{
    QString reason;
    const QByteArray target = QFile::encodeName(mountPoint);
    std::thread thread([&] {
        if (::unshare(CLONE_NEWNS) != 0) {
            reason = QStringLiteral("cannot make a private mount namespace here (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("ov1test", target.constData(), "tmpfs", 0, "size=4m") != 0) {
            reason = QStringLiteral("cannot mount a tmpfs here (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        work();
        ::umount2(target.constData(), MNT_DETACH);
    });
    thread.join();
    return reason;
}
