/*
 * Shared helpers for the test programs: where fixtures live, application set-up with a data
 * directory that is never the user's own, small file and /proc readers, and capture of Qt log
 * messages. TestMain::exec() fixes the start-up order: a helper entry may take over before any
 * application exists, then the before-application hook, then the optional re-start in private
 * namespaces, then the application object, the prepare hook, initApplication(), the tests and the
 * finish hook. LogCapture's static methods and Qt's message handler share file-level state guarded
 * by one mutex, so messages from any thread land in the same list.
 */
#include "testsupport.h"

#include "nstools.h"
#include "settings.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStandardPaths>

#include <memory>

#include <unistd.h>

namespace TestSupport {

QString fixturesDir()
{
    // An empty variable counts as unset, so the built-in fixtures directory is used.
    const QString fromEnv = qEnvironmentVariable("OSTREL_TEST_FIXTURES");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QStringLiteral(OSTREL_TEST_FIXTURES_DIR);
}

void initApplication()
{
    // The name is set first: the data location below is derived from it.
    QCoreApplication::setApplicationName(QStringLiteral("ostrel"));
    // Outside CTest the data directory still must not be the user's own.
    if (qEnvironmentVariableIsEmpty("XDG_DATA_HOME")) {
        // Per process, e.g. pid 1234 gives data under /tmp/ostrel-test-1234/data (with the usual
        // temporary directory), so parallel runs do not share files.
        const QString home = QDir::tempPath() + QStringLiteral("/ostrel-test-") + QString::number(getpid());
        qputenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toLocal8Bit());
    }
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::DataLocation));
    // Starts every run from empty settings.
    resetSettings();
}

void resetSettings()
{
    // sync() writes the emptied store out, so the file on disk is emptied too.
    settings().clear();
    settings().sync();
}

bool isRoot()
{
    return geteuid() == 0;
}

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

bool writeExecutable(const QString& path, const QByteArray& script)
{
    return writeBytes(path, script)
        && QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool processAlive(qint64 pid)
{
    if (pid <= 0)
        return false;
    // The state follows the name, which may itself hold ") ".
    const QByteArray stat = readBytes(QStringLiteral("/proc/%1/stat").arg(pid));
    // The last ')' is used because the name may itself hold ") ": for "7 (a) b) S 1" it ends after
    // "b", and the state two bytes on is 'S'.
    const int nameEnd = stat.lastIndexOf(')');
    // Needs room for the space and the state byte; an unreadable file is empty and gives false.
    if (nameEnd < 0 || stat.size() < nameEnd + 3)
        return false;
    const char state = stat.at(nameEnd + 2);
    // Zombie and dead states count as not alive.
    return state != 'Z' && state != 'X';
}

QStringList descriptorsSharedWith(qint64 pid, qint64 owner)
{
    // Maps descriptor numbers to link targets, leaving out devices and anonymous inodes; an
    // unreadable process gives an empty map.
    auto targets = [](qint64 process) {
        QMap<int, QString> found;
        const QString dir = QStringLiteral("/proc/%1/fd").arg(process);
        for (const QString& entry : QDir(dir).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            // As the link says it: "socket:[123]", not made a path.
            char link[4096];
            const QByteArray path = QFile::encodeName(dir + QLatin1Char('/') + entry);
            // readlink does not end the text with a null, so only the returned length is used.
            const ssize_t n = ::readlink(path.constData(), link, sizeof link);
            const QString target = n > 0 ? QString::fromLocal8Bit(link, int(n)) : QString();
            if (!target.isEmpty() && !target.startsWith(QLatin1String("/dev/"))
                && !target.contains(QLatin1String("anon_inode:")))
                found.insert(entry.toInt(), target);
        }
        return found;
    };
    const QMap<int, QString> own = targets(owner);
    const QList<QString> ownTargets = own.values();
    QStringList shared;
    const QMap<int, QString> theirs = targets(pid);
    for (auto it = theirs.begin(); it != theirs.end(); ++it) {
        // Standard input, output and error are not reported; each hit reads like "5 ->
        // socket:[123]".
        if (it.key() > 2 && ownTargets.contains(it.value()))
            shared << QStringLiteral("%1 -> %2").arg(it.key()).arg(it.value());
    }
    return shared;
}

int TestMain::exec(int argc, char* argv[], int (*runTests)(int argc, char* argv[])) const
{
    // A helper entry takes over before any application object or namespace change.
    if (m_helperWhen && m_helperWhen())
        return m_helperEntry(argc, argv);
    if (m_beforeApplication)
        m_beforeApplication(argv);
    if (m_options & PrivateNamespaces) {
        int extras = NsTools::NoExtras;
        if (m_options & LoopbackUp)
            extras |= NsTools::LoopbackUp;
        if (m_options & PrivateResolverFile)
            extras |= NsTools::PrivateResolverFile;
        // May not return: on success the process is replaced by itself started again inside the
        // namespaces.
        NsTools::reexecInPrivateNamespaces(argc, argv, extras);
        // Judged now, while the network holds nothing the tests made.
        NsTools::inPrivateNamespaces();
    }
    // The Core option chooses a QCoreApplication, otherwise a QApplication; it is destroyed when
    // exec() returns, after the finish hook.
    std::unique_ptr<QCoreApplication> app(m_options & Core ? new QCoreApplication(argc, argv)
                                                           : new QApplication(argc, argv));
    if (m_prepare)
        m_prepare();
    initApplication();
    const int result = runTests(argc, argv);
    if (m_finish)
        m_finish();
    return result;
}

} // namespace TestSupport

namespace {
// Shared by the message handler, which may run on any thread, and LogCapture's static methods; the
// mutex guards the captured lines and the trigger.
QMutex g_captureMutex;
QStringList g_captured;
QtMessageHandler g_previousHandler = nullptr;
} // namespace

namespace {
QRegularExpression g_triggerPattern;
std::function<void()> g_trigger;
} // namespace

// Clears earlier lines and keeps the handler it replaces, which the destructor installs again.
LogCapture::LogCapture()
{
    QMutexLocker lock(&g_captureMutex);
    g_captured.clear();
    g_previousHandler = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(g_previousHandler);
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    std::function<void()> trigger;
    {
        QMutexLocker lock(&g_captureMutex);
        g_captured.append(message);
        // Swapping empties g_trigger, so an action fires at most once.
        if (g_trigger && g_triggerPattern.match(message).hasMatch())
            std::swap(trigger, g_trigger);
    }
    // The action runs after the lock is released, so it may log again without blocking on the same
    // mutex.
    if (trigger)
        trigger();
    // Messages reach the previous handler only when OSTREL_TEST_VERBOSE is set.
    if (g_previousHandler && qEnvironmentVariableIsSet("OSTREL_TEST_VERBOSE"))
        g_previousHandler(type, context, message);
}

// Only one action waits at a time; a new call replaces one that has not fired yet.
void LogCapture::onLine(const QString& pattern, std::function<void()> action)
{
    QMutexLocker lock(&g_captureMutex);
    g_triggerPattern = QRegularExpression(pattern);
    g_trigger = std::move(action);
}

QStringList LogCapture::lines()
{
    QMutexLocker lock(&g_captureMutex);
    return g_captured;
}

bool LogCapture::contains(const QString& fragment)
{
    const QStringList all = lines();
    // A plain substring test on every captured line.
    return std::any_of(all.begin(), all.end(), [&](const QString& m) { return m.contains(fragment); });
}

QStringList LogCapture::matching(const QString& pattern)
{
    const QRegularExpression re(pattern);
    QStringList found;
    const QStringList all = lines();
    for (const QString& line : all) {
        if (re.match(line).hasMatch())
            found << line;
    }
    return found;
}

int LogCapture::count(const QString& pattern)
{
    // Counts captured lines the regular expression matches anywhere.
    return matching(pattern).size();
}
