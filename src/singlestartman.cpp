/*
 * Guards against more than one running instance in two independent ways. claimInstance takes an
 * exclusive flock on a file in this user's private app-data directory and keeps its descriptor
 * open for the life of the process, so repeat calls return Claimed at once. The IPC server path
 * lives in the same directory, and trustedServer accepts a socket only when both the socket file
 * and the peer process belong to this user. A QLockFile under /var/run, or under a directory set
 * for tests, is probed by isLockedByOther, and waitForClose polls it while nested events run,
 * showing an UpdateNotice when it stays held.
 */
#include "singlestartman.h"

#include "updatenotice.h"
#include "util/nestedwait.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Empty means the default /var/run; only setLockDirectoryForTests sets it.
QString& lockDirectoryOverride()
{
    static QString dir;
    return dir;
}

// One lock object per process, created on first use (again when tests move
// the lock elsewhere).
QLockFile& lockFile()
{
    static std::unique_ptr<QLockFile> lock;
    static QString lockPath;
    const QString path = SingleStartMan::lockFileFullPathAndName();
    // A held lock is never replaced: a new path takes effect only once the current lock is
    // released.
    if (!lock || (lockPath != path && !lock->isLocked())) {
        lock.reset(new QLockFile(path));
        lockPath = path;
    }
    return *lock;
}

bool processAlive(qint64 pid)
{
    if (pid <= 0)
        return false;
    // Signal 0 only checks that the process exists; EPERM means it exists but belongs to another
    // user, so it counts as alive.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// A directory of this user that nobody else may write into.
bool privateDirectory(const QString& path)
{
    struct stat info = {};
    // lstat does not follow a symlink, so a link at the path fails S_ISDIR below.
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    // Example: a directory owned by this user with mode 0755 passes; mode 0775 fails because of
    // the group write bit.
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The claimed instance lock, open for the life of the process.
int g_instanceLock = -1;

} // namespace

QString SingleStartMan::instanceDirectory()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (dir.isEmpty())
        return QString();
    // The last component gets 0700 from creation; if mkpath or mkdir fail, the check below rejects
    // the directory.
    if (!QFileInfo::exists(dir)) {
        QDir().mkpath(QFileInfo(dir).absolutePath());
        ::mkdir(QFile::encodeName(dir).constData(), 0700);
    }
    if (!privateDirectory(dir)) {
        qWarning().noquote() << Q_FUNC_INFO << "not a private directory of this user: " << dir;
        return QString();
    }
    return dir;
}

QString SingleStartMan::ipcServerPath()
{
    const QString dir = instanceDirectory();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/ostrel.ipcServer");
}

SingleStartMan::Claim SingleStartMan::claimInstance()
{
    // The lock is already held by this process, so it is not reopened.
    if (g_instanceLock >= 0)
        return Claim::Claimed;
    const QString dir = instanceDirectory();
    if (dir.isEmpty())
        return Claim::Unchecked;
    const QByteArray path = QFile::encodeName(dir + QStringLiteral("/ostrel.instance.lock"));
    // O_NOFOLLOW refuses a symlink at the lock path, and O_CLOEXEC keeps programs started later
    // from inheriting the locked descriptor.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat info = {};
    // The checks run on the opened descriptor, so the file checked is the same file that gets
    // locked.
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        qWarning().noquote() << Q_FUNC_INFO << "instance lock not usable: " << QFile::decodeName(path);
        if (fd >= 0)
            ::close(fd);
        return Claim::Unchecked;
    }
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        // EWOULDBLOCK means another process holds the lock (Running); any other error leaves the
        // question open (Unchecked).
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? Claim::Running : Claim::Unchecked;
    }
    // The holder's process id, for people who look.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    // The pid is written only after the lock is held; a failed write does not affect the claim.
    if (::ftruncate(fd, 0) == 0) {
        const ssize_t ignored = ::pwrite(fd, pid.constData(), size_t(pid.size()), 0);
        (void)ignored;
    }
    // Never closed here, so the lock lasts until the process exits.
    g_instanceLock = fd;
    return Claim::Claimed;
}

bool SingleStartMan::trustedServer(const QLocalSocket& socket, const QString& path)
{
    struct stat info = {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISSOCK(info.st_mode)
        || info.st_uid != ::geteuid())
        return false;
    const qintptr fd = socket.socketDescriptor();
    if (fd < 0)
        return false;
    struct ucred peer = {};
    socklen_t length = sizeof(peer);
    // SO_PEERCRED reports the credentials of the process on the other end; a short result is
    // rejected.
    if (::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer))
        return false;
    return peer.uid == ::geteuid();
}

QString SingleStartMan::lockFileFullPath()
{
    const QString& dir = lockDirectoryOverride();
    return dir.isEmpty() ? QStringLiteral("/var/run") : dir;
}

QString SingleStartMan::lockFileFullPathAndName()
{
    return lockFileFullPath() + QStringLiteral("/ostrel-run.lock");
}

void SingleStartMan::setLockDirectoryForTests(const QString& dir)
{
    lockDirectoryOverride() = dir;
}

bool SingleStartMan::isLockedByOther()
{
    QLockFile& lock = lockFile();
    // Held by this process, so not by another one.
    if (lock.isLocked())
        return false;
    // A zero timeout means no waiting. On success the lock is released at once, so the probe
    // leaves nothing locked.
    if (lock.tryLock(0)) {
        lock.unlock();
        return false;
    }
    if (lock.error() == QLockFile::LockFailedError)
        return true;
    // The lock file cannot be created here (no permission): judge by the
    // process that wrote it.
    qint64 pid = 0;
    QString hostName;
    QString appName;
    // Example: a file naming pid 1234 counts as locked only while process 1234 exists.
    return lock.getLockInfo(&pid, &hostName, &appName) && processAlive(pid);
}

bool SingleStartMan::waitForClose(const QString& failMsg, int attempts, int intervalMs)
{
    qInfo().noquote() << "Up91";
    // Without the lock directory no instance can hold the lock.
    if (!QDir(lockFileFullPath()).exists()) {
        qInfo().noquote() << "Up92";
        return true;
    }
    qDebug().noquote() << Q_FUNC_INFO << "lock file: " << lockFileFullPathAndName();
    // Example: 10 attempts at 500 ms wait about 5 s at most, and stop as soon as the lock is free.
    for (int round = 0; round < attempts && isLockedByOther(); ++round) {
        qInfo().noquote() << "Up93";
        qDebug().noquote() << Q_FUNC_INFO << "wait for close: " << round + 1;
        const NestedWait wait;
        QEventLoop loop;
        QTimer::singleShot(intervalMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Checked once more after the loop, which also covers attempts of 0 or less.
    if (isLockedByOther()) {
        qInfo().noquote() << "Up94";
        qDebug().noquote() << Q_FUNC_INFO << "still locked: " << lockFileFullPathAndName();
        UpdateNotice::show(failMsg);
        return false;
    }
    qInfo().noquote() << "Up95";
    return true;
}
