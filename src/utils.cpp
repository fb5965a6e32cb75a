/*
 * Waits that process events, and owner-only file modes. processMessages runs a local event loop
 * for the given time under a NestedWait, and WaitLoop repeats it in fixed steps until its total is
 * used up. The makePrivate functions give files 0600 and directories 0700, and they refuse
 * symbolic links.
 */
#include "utils.h"

#include "util/nestedwait.h"
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <sys/stat.h>

void processMessages(int ms)
{
    const NestedWait wait;
    QEventLoop loop;
    // A negative time is treated as 0, so the quit comes on the loop's first pass.
    QTimer::singleShot(qMax(0, ms), &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::AllEvents);
}

bool WaitLoop::wait()
{
    processMessages(m_interval);
    m_totalTime -= m_interval;
    // With a total of 100 and an interval of 30, the calls return true, true, true, false as the
    // total goes 70, 40, 10, -20.
    return m_totalTime > 0;
}

namespace {
constexpr QFileDevice::Permissions kPrivateDirectoryMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ExeOwner;
}

QFileDevice::Permissions privateFileMode()
{
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner;
}

bool makePrivate(const QString& path)
{
    struct stat st = {};
    // lstat reports a symbolic link as itself, so a link is refused rather than followed to its
    // target.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISLNK(st.st_mode))
        return false;
    const mode_t wanted = S_ISDIR(st.st_mode) ? 0700 : 0600;
    // Only the permission bits are compared: an entry already at the wanted mode is left as it is.
    if ((st.st_mode & 07777) == wanted)
        return true;
    return QFile::setPermissions(path, S_ISDIR(st.st_mode) ? kPrivateDirectoryMode : privateFileMode());
}

bool makePrivate(QFileDevice& file)
{
    return file.setPermissions(privateFileMode());
}

bool makePrivateDirectory(const QString& dir)
{
    if (!QDir().mkpath(dir))
        return false;
    return makePrivate(dir);
}

void makeTreePrivate(const QString& dir)
{
    if (!makePrivate(dir))
        return;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Links inside the tree are refused by makePrivate and are skipped without a warning.
        if (!makePrivate(path) && !it.fileInfo().isSymLink())
            qWarning().noquote() << Q_FUNC_INFO << "mode not changed:" << path;
    }
}
