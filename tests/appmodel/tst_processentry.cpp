// The process entry: its switches, software-rendering choice and settings
// import in this process; start-up, shut-down, update refusal, detaching
// from a terminal and single-instance activation with the real executable
// (offscreen, private home, data and temporary directories). As root the
// clients run in the test's own network, so their fetches from the
// deployment's loopback ports reach nothing outside it.

#include "testsupport.h"

#include "processentry.h"
#include "settings.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Sixty seconds each for the client to start (or print what a test waits for) and to stop after
// SIGTERM.
constexpr int kStartWaitMs = 60000;
constexpr int kStopWaitMs = 60000;
// A distinctive value so that its absence from the output and the log can be checked.
const QString kPassword = QStringLiteral("pw-Never-Shown-42");

// One private installation of the client's data: home, data directory,
// temporary directory (single-instance socket), a prepared settings file.
class ClientHome
{
public:
    // The settings file sits under data/ostrel, the directory the client uses once prepare()
    // points XDG_DATA_HOME at data; the crypted user name and password with savePass set let the
    // client start without asking.
    ClientHome()
    {
        for (const char* sub : { "data/ostrel", "tmp" })
            QDir().mkpath(m_dir.filePath(sub));
        // m_dir is a member, so it is already created when the body runs; the store is synced so
        // the file exists before any client starts.
        Settings store(confPath());
        store.setValue("detailedDebug", "true");
        store.setValue("disableLatencyTest", true);
        store.setValue("savePass", "true");
        store.setSimpleCryptedValue("username", "alice");
        store.setSimpleCryptedValue("password", kPassword);
        store.sync();
    }
    QString path(const QString& sub) const { return m_dir.filePath(sub); }
    QString confPath() const { return m_dir.filePath("data/ostrel/ostrel.conf"); }
    QString logText() const
    {
        QFile file(m_dir.filePath("data/ostrel/ostrel.log"));
        // An unopenable log (not yet written) yields an empty text, so contains() checks simply
        // fail.
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

    // The client writes its standard output to `output`.
    void prepare(QProcess& process, const QString& output) const
    {
        // Every location the client could write to is inside the temporary directory, which is
        // removed with this object.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_dir.path());
        env.insert("XDG_DATA_HOME", m_dir.filePath("data"));
        env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        env.insert("TMPDIR", m_dir.filePath("tmp"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // The offscreen platform has no OpenGL.
        env.insert("QT_QUICK_BACKEND", "software");
        process.setProcessEnvironment(env);
        // Merged channels send standard error into the same file, so both streams can be searched
        // together.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardOutputFile(output);
    }

private:
    QTemporaryDir m_dir;
};

QString client()
{
    // The client executable is expected next to the test binary.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ostrel");
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

// Waits (bounded) until the file holds `fragment`.
bool waitForText(const QString& path, const QString& fragment, int timeoutMs = kStartWaitMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The whole file is read again on each round, every 50 ms; qWait keeps the event loop running
    // meanwhile.
    while (!readText(path).contains(fragment)) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

bool terminate(QProcess& process)
{
    // A process that has already ended counts as stopped; otherwise the result says whether it
    // ended within kStopWaitMs.
    const pid_t pid = pid_t(process.processId());
    if (process.state() == QProcess::NotRunning || pid <= 0)
        return true;
    ::kill(pid, SIGTERM);
    return process.waitForFinished(kStopWaitMs);
}

} // namespace

class TestProcessEntry : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives a full argv, first element included, and whether haveXArg should find 'X' and
    // 'D': one or two dashes before the letter match, even with text after it ("--Debug"), while
    // three dashes, a lone dash, a letter not right after the dashes or a lower-case letter do
    // not.
    void switches_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("haveX");
        QTest::addColumn<bool>("haveD");
        QTest::newRow("none") << QStringList { "/opt/ostrel/ostrel", "--update=/opt/Dir" } << false << false;
        QTest::newRow("dashes, more text") << QStringList { "ostrel", "-X", "--Debug" } << true << true;
        QTest::newRow("letter not second") << QStringList { "ostrel", "-aX", "X", "---X", "-", "-x" } << false << false;
        // The first element is looked at too: "-Xprogram" in the place of the program path counts
        // as -X.
        QTest::newRow("program path") << QStringList { "-Xprogram", "-Dfoo" } << true << true;
    }

    void switches()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, haveX);
        QFETCH(bool, haveD);
        // The byte arrays are kept alive in their own list so that the char pointers handed over
        // as argv stay valid; argv has no terminating null, the count is passed instead.
        QList<QByteArray> bytes;
        QVector<char*> argv;
        for (const QString& arg : args)
            bytes << arg.toLocal8Bit();
        for (QByteArray& b : bytes)
            argv << b.data();
        QCOMPARE(haveXArg(argv.size(), argv.data(), 'X'), haveX);
        QCOMPARE(haveXArg(argv.size(), argv.data(), 'D'), haveD);
    }

    // chooseSoftwareOpenGL takes the -X switch, an optional side settings file and the stored
    // preference.
    void softwareOpenGLChoice()
    {
        QTemporaryDir dir;
        Settings side(dir.filePath("side.conf"));
        // Without a side file entry the preference decides.
        QVERIFY(chooseSoftwareOpenGL(false, &side, true));
        QVERIFY(!chooseSoftwareOpenGL(false, nullptr, false));
        // -X is remembered in the side file, which then outweighs the preference.
        QVERIFY(chooseSoftwareOpenGL(true, &side, false));
        // No -X and a false preference still give true, because the previous call wrote true to
        // the side file.
        QVERIFY(chooseSoftwareOpenGL(false, &side, false));
        QVERIFY(readText(dir.filePath("side.conf")).contains("useSoftwareOpenGL=true"));
        side.setValue("useSoftwareOpenGL", false);
        // The side file, now false, outweighs a true preference.
        QVERIFY(!chooseSoftwareOpenGL(false, &side, true));
        // Without a side file -X alone decides.
        QVERIFY(chooseSoftwareOpenGL(true, nullptr, false));
    }

    void olderSettingsImport()
    {
        QTemporaryDir dir;
        // An empty directory holds nothing to import.
        QVERIFY(!importOlderSettings(dir.path()));
        const auto write = [&](const QString& name, const char* value) {
            QDir().mkpath(QFileInfo(dir.filePath(name)).absolutePath());
            Settings old(dir.filePath(name));
            old.setValue("favorite", value);
        };
        write("old/Ostrel.conf", "from-Ostrel");
        write("deeper/a/ostrel.conf", "from-ostrel");
        write("ostrel.exe.conf", "from-exe");
        // Expected order: the ".exe.conf" file first, then the other two, though they differ in
        // case and depth.
        QCOMPARE(findOlderSettingsFiles(dir.path()),
                 QStringList({ dir.filePath("ostrel.exe.conf"), dir.filePath("old/Ostrel.conf"),
                               dir.filePath("deeper/a/ostrel.conf") }));
        // The application's settings are emptied first, so the value checked can only come from
        // the import.
        TestSupport::resetSettings();
        QVERIFY(importOlderSettings(dir.path()));
        // The imported value is that of deeper/a/ostrel.conf, the last file in the order found
        // above.
        QCOMPARE(settings().valueReadOnly("favorite", QVariant()).toString(), QStringLiteral("from-ostrel"));
    }

    void startsAndStopsOnSigterm()
    {
        ClientHome home;
        QProcess process;
        const QString out = home.path("out.txt");
        home.prepare(process, out);
        process.start(client(), QStringList());
        QVERIFY(process.waitForStarted());
        // SIGTERM is sent only once the output shows S20; on a time-out the output so far becomes
        // the failure message.
        QVERIFY2(waitForText(out, "S20"), qPrintable(readText(out)));
        QVERIFY(terminate(process));
        // SIGTERM must lead to a normal exit with code 0, not a death by the signal.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);

        const QString text = readText(out);
        for (const char* line :
             { "ostrel started ...", "getpid: ", "productType: ", "forkInfo:  no isatty(...)", "ostrel version:  2.1.1",
               "config file path:  ", "haveDArg:  false", "Warning: LOCK_APP_UNIQUE_CONTROL ON",
               "seconds: ", "app finished", "app.exec result:  0" })
            QVERIFY2(text.contains(line), line);
        // The model's destructor line has to come before "app finished".
        QVERIFY(text.indexOf("virtual Model::~Model()") < text.indexOf("app finished"));
        // The log file holds the same, and neither the password.
        QVERIFY(home.logText().contains("app.exec result:  0"));
        // Both the merged output and the log file are searched for the password.
        QVERIFY(!text.contains(kPassword) && !home.logText().contains(kPassword));
    }

    void updateRefusalEndsTheStart()
    {
        ClientHome home;
        QProcess process;
        const QString out = home.path("out.txt");
        home.prepare(process, out);
        // The update directory does not exist, so the update is refused.
        process.start(client(), { "--update=" + home.path("no-installation") });
        QVERIFY(process.waitForStarted());
        // The refusal waits for the user; a quit request answers it too.
        QVERIFY2(waitForText(out, "Update failed."), qPrintable(readText(out)));
        QVERIFY(terminate(process));
        // The quit request during the refusal still ends the process with code 0.
        QCOMPARE(process.exitCode(), 0);
        const QString text = readText(out);
        QVERIFY(text.contains("UpdateManager::erClose"));
        // No model destructor line: the start ended before a model was built.
        QVERIFY(!text.contains("Model::~Model"));
    }

    void detachesFromATerminal()
    {
        // The detached client becomes this process's child when its parent
        // ends, so its exit can be waited for.
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal;
        // the client gets its other end as standard input, so it starts from a terminal.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
        const auto closeMaster = qScopeGuard([master]() { ::close(master); });

        ClientHome home;
        QProcess starter;
        const QString out = home.path("out.txt");
        home.prepare(starter, out);
        starter.setStandardInputFile(QString::fromLocal8Bit(::ptsname(master)));
        starter.start(client(), QStringList());
        // The process started here is only the parent of the fork and must end on its own, with
        // code 0.
        QVERIFY(starter.waitForFinished(kStartWaitMs));
        QCOMPARE(starter.exitCode(), 0);
        QVERIFY(waitForText(out, "after setsid"));
        // The client prints two ids after setsid; with "after setsid 4242/4242" the second, 4242,
        // is taken as the child's pid and both must be equal.
        const QRegularExpressionMatch ids = QRegularExpression("after setsid (\\d+)/(\\d+)").match(readText(out));
        QVERIFY(ids.hasMatch());
        const pid_t child = ids.captured(2).toInt();
        QVERIFY(child > 0);
        bool reapedChild = false;
        // If a check fails before the child has been reaped, the guard kills and reaps it so no
        // client is left running.
        const auto endChild = qScopeGuard([&]() {
            if (!reapedChild) {
                ::kill(child, SIGKILL);
                ::waitpid(child, nullptr, 0);
            }
        });
        QCOMPARE(ids.captured(1), ids.captured(2)); // leads a session of its own
        QVERIFY(readText(out).contains("parent process COMPLITED after fork!"));

        QVERIFY2(waitForText(out, "S20"), qPrintable(readText(out)));
        QVERIFY(readText(out).contains("forkInfo:  FORK:"));
        // The child is not a QProcess, so it is signalled and reaped by hand.
        QCOMPARE(::kill(child, SIGTERM), 0);
        int status = 0;
        QDeadlineTimer deadline(kStopWaitMs);
        pid_t reaped = 0;
        // Polled with WNOHANG every 50 ms, so the wait is bounded by kStopWaitMs.
        while ((reaped = ::waitpid(child, &status, WNOHANG)) == 0 && !deadline.hasExpired())
            QTest::qWait(50);
        QCOMPARE(reaped, child);
        reapedChild = true;
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    void secondStartActivatesTheFirst()
    {
        ClientHome home;
        QProcess first;
        const QString firstOut = home.path("first.txt");
        home.prepare(first, firstOut);
        first.start(client(), QStringList());
        QVERIFY(first.waitForStarted());
        // Stops the first instance on any early return; terminate() does nothing more once the
        // process has ended.
        const auto stopFirst = qScopeGuard([&]() { terminate(first); });
        // The server listens once the window has reported its scene.
        const QString socketPath = home.path("data/ostrel/ostrel.ipcServer");
        QDeadlineTimer deadline(kStartWaitMs);
        // The second client is started only after the socket exists, otherwise it could not reach
        // the first.
        while (!QFile::exists(socketPath) && !deadline.hasExpired())
            QTest::qWait(50);
        QVERIFY2(QFile::exists(socketPath), qPrintable(readText(firstOut)));

        QProcess second;
        const QString secondOut = home.path("second.txt");
        home.prepare(second, secondOut);
        second.start(client(), QStringList());
        QVERIFY(second.waitForFinished(kStartWaitMs));
        // The second start ends by itself with code 0 after handing over to the running instance.
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(readText(secondOut).contains("another instance is running"));
        QVERIFY(waitForText(firstOut, "ipcServerNewConnection"));
        // The running instance's log is left as it was.
        QVERIFY(home.logText().contains("ipcServerNewConnection"));
        // The start-up line must still be in the log next to the connection line.
        QVERIFY(home.logText().contains("haveDArg:"));

        QVERIFY(terminate(first));
        QCOMPARE(first.exitCode(), 0);
    }
};

// Runs the tests in fresh network and mount namespaces with the loopback device up.
OSTREL_TEST_MAIN(TestProcessEntry, TestMain::PrivateNamespaces | TestMain::LoopbackUp)

#include "tst_processentry.moc"
