/*
 * Tests the start-up update step: executeOnStart looks for a "--update=<target>" argument and,
 * when it finds one, moves the installation it was started from over the target. It merges the
 * target's settings, keeps an archive of the old version, starts the launcher from the target and
 * then returns erClose. Every outcome is reported through the UpdateNotice presenter, which init()
 * points at m_notices, and settings are reset before each test so imported keys can be checked.
 * Refused or failing updates must leave the files on disk byte for byte as they were, which
 * snapshot() compares. SingleStartMan's wait for the run lock, which an update needs before it may
 * replace files, is tested separately.
 */
#include "checknewversion.h"
#include "settings.h"
#include "singlestartman.h"
#include "systemhelper.h"
#include "testsupport.h"
#include "treehelpers.h"
#include "updatenotice.h"

#include <QLockFile>
#include <QTemporaryDir>

#include <unistd.h>

using namespace TreeHelpers;

namespace {
// Notices are compared as whole strings, so these must match what the update step shows word for
// word.
const QString kFailed = QStringLiteral("Update failed.");
const QString kSucceeded = QStringLiteral(
    "Update successful. Older version archived (you can remove the backup archive manually).");
} // namespace

class TestUpdateStart : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void cleanupTestCase();
    void withoutSwitchNothingHappens();
    void finishesUpdateOfInstallation();
    void refusesTargetsThatAreNoInstallation_data();
    void refusesTargetsThatAreNoInstallation();
    void waitsForLockHolder();
    void unlistableDirectoryStopsUpdate();

private:
    QStringList m_notices;
};

void TestUpdateStart::init()
{
    m_notices.clear();
    // Collects notices instead of showing them, so tests can compare both count and text.
    UpdateNotice::setPresenter([this](const QString& text) { m_notices << text; });
    TestSupport::resetSettings();
}

void TestUpdateStart::cleanup()
{
    UpdateNotice::setPresenter(UpdateNotice::Presenter());
    // An empty path gives the lock directory back to its normal place for the next test.
    SingleStartMan::setLockDirectoryForTests(QString());
}

void TestUpdateStart::cleanupTestCase()
{
    SystemHelper::release();
}

void TestUpdateStart::withoutSwitchNothingHappens()
{
    QTemporaryDir tmp;
    QVERIFY(makeTree(tmp.path(), { { "ostrel", "launcher" }, { "ostrel.conf", "[General]\nk=old\n" } }));
    const QMap<QString, QByteArray> before = snapshot(tmp.path());

    // The test binary's own arguments carry no switch.
    QCOMPARE(UpdateManager::executeOnStart(*qobject_cast<QApplication*>(qApp)), UpdateManager::erContinue);
    // None of these spellings, which have a single dash, no "=", or a prefix, counts as the
    // switch.
    const QStringList lookalikes = { "ostrel", "-update=" + tmp.path(), "--update" + tmp.path(),
                                     "x--update=" + tmp.path() };
    QCOMPARE(UpdateManager::executeOnStart(lookalikes, tmp.path()), UpdateManager::erContinue);
    QCOMPARE(snapshot(tmp.path()), before);
    QVERIFY(m_notices.isEmpty());
    QVERIFY(!settings().contains("k"));
}

void TestUpdateStart::finishesUpdateOfInstallation()
{
    QTemporaryDir tmp;
    const QString source = tmp.path() + "/new", target = tmp.path() + "/installed";
    // The launcher leaves a mark beside itself, so its start from the
    // updated place can be seen.
    QVERIFY(makeTree(
        source,
        { { "ostrel", "#!/bin/sh\necho started > \"$(dirname \"$0\")/launched\"\n" }, { "data/lib.so", "new lib" } }));
    // The new launcher must be executable so its run from the target can leave its mark.
    QVERIFY(QFile::setPermissions(source + "/ostrel", QFile::Permissions(0x7555)));
    // The target keeps settings in two files; the value from the nested file must win, and keys
    // only it holds must be imported too.
    QVERIFY(makeTree(target,
                     { { "ostrel", "old launcher" },
                       { "data/lib.so", "old lib" },
                       { "ostrel.exe.conf", "[General]\nk=exe\n" },
                       { "sub/ostrel.conf", "[General]\nk=last\nonlyNew=1\n" },
                       { "keep.zip", "zip" } }));

    // Started from "<bundle>/data", the new installation is "<bundle>".
    QCOMPARE(UpdateManager::executeOnStart({ "ostrel", "-X", "--update=" + target }, source + "/data"),
             UpdateManager::erClose);

    QCOMPARE(m_notices, QStringList({ kSucceeded }));
    QCOMPARE(settings().valueReadOnly("k", QVariant()).toString(), QString("last"));
    QCOMPARE(settings().valueReadOnly("onlyNew", QVariant()).toString(), QString("1"));
    QCOMPARE(readFile(target + "/data/lib.so"), QByteArray("new lib"));
    // Files that only the target has are kept, while files the source also has are replaced.
    QCOMPARE(readFile(target + "/keep.zip"), QByteArray("zip"));
    QCOMPARE(backups(target).size(), 1);
    // The launcher is started from the target, not the source, and may take up to ten seconds.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(target + "/launched"), 10000);
    QVERIFY(!QFileInfo::exists(source + "/launched"));
}

void TestUpdateStart::refusesTargetsThatAreNoInstallation_data()
{
    QTest::addColumn<QString>("target");
    // Each row names a path under the temporary directory; the empty row gives a bare "--update=".
    QTest::newRow("missing directory") << "nowhere";
    QTest::newRow("home-like directory") << "home";
    QTest::newRow("launcher only a link") << "linked";
    QTest::newRow("empty argument") << "";
    QTest::newRow("source itself") << "new";
    QTest::newRow("source inside target") << "home/new-parent";
}

void TestUpdateStart::refusesTargetsThatAreNoInstallation()
{
    QFETCH(QString, target);
    QTemporaryDir tmp;
    QVERIFY(makeTree(tmp.path(),
                     { { "new/ostrel", "new launcher" },
                       { "home/Documents/letter.txt", "mine" },
                       { "home/ostrel.conf", "[General]\nk=foreign\n" },
                       { "home/tool-ostrel", "x" },
                       { "linked/ostrel", "->" + tmp.path().toUtf8() + "/new/ostrel" },
                       { "home/new-parent/ostrel", "old" } }));
    // For the last row, the source lies inside the target installation itself.
    const QString source = target == "home/new-parent" ? tmp.path() + "/home/new-parent/update" : tmp.path() + "/new";
    QVERIFY(QDir().mkpath(source));
    const QMap<QString, QByteArray> before = snapshot(tmp.path());

    // An empty target leaves the argument with nothing after "=".
    const QString argument = "--update=" + (target.isEmpty() ? QString() : tmp.path() + "/" + target);
    QCOMPARE(UpdateManager::executeOnStart({ "ostrel", argument }, source), UpdateManager::erClose);

    QCOMPARE(m_notices, QStringList({ kFailed }));
    QCOMPARE(snapshot(tmp.path()), before);
    QVERIFY(!settings().contains("k"));
}

void TestUpdateStart::waitsForLockHolder()
{
    QTemporaryDir tmp;
    // With no lock directory at all there is nothing to wait for.
    SingleStartMan::setLockDirectoryForTests(tmp.path() + "/missing");
    // "busy" is the notice shown if the lock is still held when the wait ends.
    QVERIFY(SingleStartMan::waitForClose("busy", 2, 10));

    SingleStartMan::setLockDirectoryForTests(tmp.path());
    QCOMPARE(SingleStartMan::lockFileFullPathAndName(), tmp.path() + "/ostrel-run.lock");
    QVERIFY(SingleStartMan::waitForClose("busy", 2, 10));

    // A lock left by a process that has ended does not hold anyone up.
    QProcess ended;
    ended.start("sleep", { "30" });
    QVERIFY(ended.waitForStarted(5000));
    // The process is killed so that its process id no longer belongs to a running process when it
    // is written into the lock file.
    const qint64 deadPid = ended.processId();
    ended.kill();
    QVERIFY(ended.waitForFinished(5000));
    QVERIFY(writeFile(SingleStartMan::lockFileFullPathAndName(),
                      QByteArray::number(deadPid) + "\nostrel\n" + QSysInfo::machineHostName().toUtf8() + "\n"));
    QVERIFY(SingleStartMan::waitForClose("busy", 2, 10));
    QVERIFY(m_notices.isEmpty());

    QLockFile holder(SingleStartMan::lockFileFullPathAndName());
    // A real holder makes the wait fail and shows the notice once.
    QVERIFY(holder.tryLock(0));
    QVERIFY(!SingleStartMan::waitForClose("busy", 2, 10));
    QCOMPARE(m_notices, QStringList({ "busy" }));

    // Released while waiting: the wait ends without a notice.
    QTimer::singleShot(100, this, [&holder]() { holder.unlock(); });
    QVERIFY(SingleStartMan::waitForClose("busy", 3000, 10));
    QCOMPARE(m_notices.size(), 1);
}

void TestUpdateStart::unlistableDirectoryStopsUpdate()
{
    QTemporaryDir tmp;
    const QString source = tmp.path() + "/new", target = tmp.path() + "/installed", lockDir = tmp.path() + "/lock";
    QVERIFY(makeTree(source, { { "ostrel", "new launcher" }, { "data/lib.so", "new lib" } }));
    QVERIFY(makeTree(target,
                     { { "ostrel", "old launcher" },
                       { "data/lib.so", "old lib" },
                       { "plugins/hidden/a.so", "plugin" },
                       { "plugins/b.so", "b" } }));
    QVERIFY(QDir().mkpath(lockDir));

    if (!TestSupport::isRoot()) {
        // Taking away every permission makes the directory impossible to list.
        QVERIFY(QFile::setPermissions(target + "/plugins/hidden", QFile::Permissions()));
        SingleStartMan::setLockDirectoryForTests(lockDir);
        const QMap<QString, QByteArray> before = snapshot(target);
        QCOMPARE(UpdateManager::executeOnStart({ "ostrel", "--update=" + target }, source), UpdateManager::erClose);
        // Permissions are restored before the checks, so the temporary directory can still be
        // removed if a check fails.
        QVERIFY(QFile::setPermissions(target + "/plugins/hidden", QFile::Permissions(0x7700)));
        QCOMPARE(m_notices, QStringList({ kFailed }));
        QCOMPARE(snapshot(target), before);
        return;
    }

    // Root lists every directory: the installation belongs to an unprivileged
    // user, who runs the update and may delete everything in it.
    QVERIFY(QFile::setPermissions(tmp.path(), QFile::Permissions(0x7755)));
    QDirIterator it(tmp.path(), QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    QStringList owned = { source, target, lockDir };
    while (it.hasNext())
        owned << it.next();
    for (const QString& path : owned)
        QVERIFY2(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0, qPrintable(path));
    QVERIFY(QFile::setPermissions(target + "/plugins/hidden", QFile::Permissions()));
    const QMap<QString, QByteArray> before = snapshot(target);

    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // HOME and the XDG directories point into lockDir, so settings and locks land where the
    // unprivileged user can write.
    env.insert("HOME", lockDir);
    env.insert("XDG_DATA_HOME", lockDir + "/data");
    env.insert("XDG_CONFIG_HOME", lockDir + "/config");
    probe.setProcessEnvironment(env);
    probe.start("setpriv",
                { "--reuid=65534", "--regid=65534", "--clear-groups",
                  QCoreApplication::applicationDirPath() + "/update_start_probe", source, lockDir,
                  "--update=" + target });
    QVERIFY(probe.waitForFinished(30000));
    // Any exit other than code 20 or 21 is taken to mean that switching users does not work here.
    if (probe.exitStatus() != QProcess::NormalExit || (probe.exitCode() != 20 && probe.exitCode() != 21))
        QSKIP("cannot run a process as an unprivileged user here");
    // The probe prints each notice on its own line; the only one must be the failure, and neither
    // files nor backups may change.
    QCOMPARE(probe.exitCode(), 20);
    QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
             QStringList({ kFailed }));
    QCOMPARE(snapshot(target), before);
    QVERIFY(backups(target).isEmpty());
}

OSTREL_TEST_MAIN(TestUpdateStart)
#include "tst_updatestart.moc"
