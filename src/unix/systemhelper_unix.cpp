/*
 * Implements the Linux platform layer on top of scripts run through executeWithWait. Kill-switch
 * operations go through runFirewall and run one at a time on m_firewallJobs; resolver changes run
 * the DNS script on m_resolverJobs. The firewall state is cached only while a pass is open.
 * passBegun and passEnded count the passes. A generation counter goes up on every forget, every
 * know, every pass start and every last pass end, so readAndKeep drops an answer read across such
 * a change. Failure reasons are kept under m_failureMutex for killSwitchFailure and dnsFailure.
 * Several route and IPv6 overrides only log or return fixed values.
 */
#include "unix/systemhelper_unix.h"

#include "log.h"
#include "settings.h"
#include "unix/externaltools.h"
#include "utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>

namespace {

// One word for a shell's -c, whatever it contains.
QString shellQuoted(const QString& word)
{
    // Each embedded single quote becomes '\'' (close the quote, add an escaped quote, reopen it),
    // and the whole word is then wrapped in quotes. For example, it's becomes 'it'\''s' and an
    // empty word becomes ''.
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace

UnixSystemHelper::UnixSystemHelper(QObject* parent)
    : SystemHelper(parent)
{
}

UnixSystemHelper::~UnixSystemHelper() = default;

bool UnixSystemHelper::quitOnCloseMainWindow()
{
    return true;
}

bool UnixSystemHelper::executeElevated(const QString& app, const QStringList& args)
{
    // Only logged: this text is not quoted for a shell, and the commands below use shellLine or
    // the separate arguments instead.
    const QString tail = QStringLiteral(" \"%1\" %2").arg(app, args.join(QLatin1Char(' ')));
    qDebug().noquote() << "executeElevated: " << tail;

    // The root-prompt tools take the command as one shell line; every word
    // is quoted so that no argument can change that line.
    QStringList words { shellQuoted(app) };
    for (const QString& arg : args)
        words << shellQuoted(arg);
    const QString shellLine = words.join(QLatin1Char(' '));

    // startDetached reports only whether the prompt tool started, not whether the elevated command
    // later succeeded.
    if (Settings::isOpensuse()) {
        if (QProcess::startDetached(QStringLiteral("xdg-su"),
                                    { QStringLiteral("-u"), QStringLiteral("root"), QStringLiteral("-c"), shellLine }))
            return true;
    } else {
        if (QProcess::startDetached(QStringLiteral("gksu"), { shellLine }))
            return true;
        // beesu gets the program and its arguments as separate arguments, not the quoted shell
        // line.
        if (QProcess::startDetached(QStringLiteral("beesu"), QStringList { app } + args))
            return true;
    }
    qDebug().noquote() << "executeElevated failed";
    return false;
}

size_t UnixSystemHelper::getNetworkInterfaces(QStringList& interfaces)
{
    // No interfaces are listed on this platform; the count is always 0.
    interfaces.clear();
    return 0;
}

bool UnixSystemHelper::isRouteManagementEnabled()
{
    return true;
}

int UnixSystemHelper::runFirewall(const QStringList& args, QString& output, int timeout)
{
    return executeWithWait(ExternalTools::FIREWALL(), args, output, timeout, false, false);
}

bool UnixSystemHelper::readFirewallState(int timeout, FirewallState* state)
{
    QString output;
    // The state is written from the output even when the run fails, so a timed-out run with no
    // output leaves Off.
    const int code = runFirewall(ExternalTools::status(), output, timeout);
    // A run that timed out has said nothing yet and reads as off.
    return statusFromAnswer(output, state) && code == 0;
}

bool UnixSystemHelper::statusFromAnswer(const QString& output, FirewallState* state)
{
    // All matches ignore case. For example, "ENABLED status" gives On, "ENABLED status (IPv6
    // only)" gives Partly, and text without ENABLED gives Off. The return value depends only on
    // whether "status" appears, not on the state found.
    if (!output.contains(QLatin1String("ENABLED"), Qt::CaseInsensitive))
        *state = FirewallState::Off;
    else
        *state = output.contains(QLatin1String(" only"), Qt::CaseInsensitive) ? FirewallState::Partly
                                                                              : FirewallState::On;
    return output.contains(QLatin1String("status"), Qt::CaseInsensitive);
}

UnixSystemHelper::FirewallState UnixSystemHelper::firewallState(int timeout)
{
    quint64 generation = 0;
    {
        QMutexLocker lock(&m_knownMutex);
        // A cached state is used only inside an open pass; outside any pass every question runs
        // the script.
        if (m_openPasses > 0 && m_stateKnown) {
            // Indexed by the enum's order: Off 0, Partly 1, On 2.
            static const char* const texts[] = { "off", "on in one address family only", "on" };
            qDebug().noquote() << "kill switch as read in this pass:" << texts[int(m_knownState)];
            return m_knownState;
        }
        // Captured under the lock so the read can run without it. If the generation changes while
        // the script runs, the answer is still returned but not cached. For example, generation 4
        // is taken, passEnded raises it to 5, and the result is dropped.
        generation = m_knownGeneration;
    }
    FirewallState state = FirewallState::Off;
    readAndKeep(timeout, generation, &state);
    return state;
}

void UnixSystemHelper::readAndKeep(int timeout, quint64 generation, FirewallState* state)
{
    const bool answered = readFirewallState(timeout, state);
    QMutexLocker lock(&m_knownMutex);
    // All three must hold: a real status answer, a pass still open, and no forget, know or pass
    // change since the read began.
    if (answered && m_openPasses > 0 && generation == m_knownGeneration) {
        m_stateKnown = true;
        m_knownState = *state;
    }
}

bool UnixSystemHelper::firewallEnabled(int timeout)
{
    // Partly counts as enabled here.
    return firewallState(timeout) != FirewallState::Off;
}

void UnixSystemHelper::forgetFirewallState()
{
    QMutexLocker lock(&m_knownMutex);
    m_stateKnown = false;
    // Raising the generation also stops a read that is in flight from storing an answer that may
    // now be stale.
    ++m_knownGeneration;
}

void UnixSystemHelper::knowFirewallState(FirewallState state)
{
    QMutexLocker lock(&m_knownMutex);
    // The generation goes up even when no pass is open, so an earlier read in flight cannot
    // overwrite this state.
    ++m_knownGeneration;
    // Outside a pass the state is not kept, even though it was just set.
    m_stateKnown = m_openPasses > 0;
    m_knownState = state;
}

void UnixSystemHelper::passBegun()
{
    QMutexLocker lock(&m_knownMutex);
    ++m_openPasses;
    // A new pass starts without a cached state, so its first question runs the script.
    m_stateKnown = false;
    ++m_knownGeneration;
}

void UnixSystemHelper::passEnded()
{
    QMutexLocker lock(&m_knownMutex);
    // Guards against an unmatched passEnded taking the count below zero.
    if (m_openPasses > 0)
        --m_openPasses;
    // When the last pass closes, the cache is dropped so that later questions read again.
    if (m_openPasses == 0) {
        m_stateKnown = false;
        ++m_knownGeneration;
    }
}

bool UnixSystemHelper::defaultRouteSetConnectionServer(const QString& host)
{
    // host is captured by reference; the header states that the caller waits while the job runs.
    return m_firewallJobs.call([this, &host] {
        QString output;
        // The script looks at each family's chain anyway: it also says
        // whether the kill switch is on, which the pass then knows.
        const int code = runFirewall(ExternalTools::replace() << host << QStringLiteral("--with-status"), output,
                                     ExternalTools::SMALL_WAIT_TIME());
        qDebug().noquote() << "Result: " << logSafe(output.trimmed()) << "  retCode:" << code;
        FirewallState state = FirewallState::Off;
        // The state is learned only from a run that both succeeded and printed a status line.
        if (code == 0 && statusFromAnswer(output, &state))
            knowFirewallState(state);
        // The script refuses a host name it cannot resolve (the server stays
        // blocked) or a change while another one runs.
        setKillSwitchFailure(code == 0 ? QString() : failureReason(QStringLiteral("kill-switch script"), code, output));
        return code == 0;
    });
}

bool UnixSystemHelper::killSwitchOn(bool fast)
{
    ALogMsgGroup group(QStringLiteral("UnixSystemHelper::isDefaultRouteRemoved"));
    bool enabled = false;
    // The fast path skips the cache and firewallState, and uses the fast time-out. A run that
    // times out reads as off.
    if (fast) {
        FirewallState state = FirewallState::Off;
        readFirewallState(ExternalTools::FAST_WAIT_TIME(), &state);
        enabled = state != FirewallState::Off;
    } else {
        enabled = firewallEnabled(ExternalTools::SMALL_WAIT_TIME());
    }
    qDebug().noquote() << "result: " << enabled;
    return enabled;
}

bool UnixSystemHelper::isDefaultRouteRemoved(bool fast)
{
    // The quick look (the tray icon's) does not wait its turn: it only reads,
    // so it cannot break an operation, and behind one it would wait seconds
    // instead of its 300 ms. Asked during an operation it may show the state
    // before or after one of its steps; the next look is right again.
    if (fast)
        return killSwitchOn(true);
    // The full check is queued behind any firewall operation already running.
    return m_firewallJobs.call([this] { return killSwitchOn(false); });
}

bool UnixSystemHelper::isDefaultRouteStored()
{
    return m_isDefaultRouteStored;
}

bool UnixSystemHelper::saveDefaultRoute()
{
    // Only sets the flag; no route is saved.
    m_isDefaultRouteStored = true;
    return true;
}

bool UnixSystemHelper::removeDefaultRoute(const QString& connectionHost)
{
    return m_firewallJobs.call([this, &connectionHost] { return enableKillSwitch(connectionHost); });
}

bool UnixSystemHelper::removeDefaultRouteWithLocalNetwork(const QString& connectionHost, bool allowLocalNetwork)
{
    // These are the script words passed after "localnetwork" or "--localnetwork".
    const QStringList localNetwork = allowLocalNetwork ? ExternalTools::allow() : ExternalTools::deny();
    return m_firewallJobs.call(
        [this, &connectionHost, &localNetwork] { return enableKillSwitch(connectionHost, localNetwork); });
}

bool UnixSystemHelper::enableKillSwitch(const QString& connectionHost, const QStringList& localNetwork)
{
    ALogMsgGroup group(QStringLiteral("UnixSystemHelper::removeDefaultRoute"));
    QString output;
    // Held in one address family only, the other one is open: built anew.
    if (firewallState(ExternalTools::SMALL_WAIT_TIME()) == FirewallState::On) {
        qDebug().noquote() << "firewall already enabled";
        setKillSwitchFailure(QString());
        // The local-network rule is applied separately here, and its exit code is ignored.
        if (!localNetwork.isEmpty())
            runFirewall(ExternalTools::localnetwork() << localNetwork, output, ExternalTools::SMALL_WAIT_TIME());
        return true;
    }
    QStringList args = ExternalTools::enable() << connectionHost;
    if (!localNetwork.isEmpty())
        args << QStringLiteral("--localnetwork") << localNetwork;
    const int code = runFirewall(args, output, ExternalTools::SMALL_WAIT_TIME());
    if (code == 0) {
        // "enable" answers 0 only when it holds every address family this
        // machine has: as good as on for the rest of the pass.
        knowFirewallState(FirewallState::On);
        setKillSwitchFailure(QString());
        return true;
    }
    // The failed run may have changed the firewall in part, so the cache is dropped and read
    // again. The re-read's result is discarded here, but readAndKeep keeps it for the open pass.
    forgetFirewallState();
    firewallEnabled(ExternalTools::SMALL_WAIT_TIME());
    const QString why = failureReason(QStringLiteral("kill-switch script"), code, output);
    qWarning().noquote() << "Kill switch not enabled:" << why;
    setKillSwitchFailure(why);
    return false;
}

QString UnixSystemHelper::killSwitchFailure() const
{
    QMutexLocker lock(&m_failureMutex);
    return m_killSwitchFailure;
}

QString UnixSystemHelper::failureReason(const QString& script, int code, const QString& output)
{
    // The scripts say why in a line starting "ERROR:": the user's rules
    // cannot be saved safely, another change holds the lock, a family or the
    // server cannot be held, the resolver file cannot be written.
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        // The first line starting with "ERROR:" wins; the six-character prefix is cut off before
        // trimming. For example, "ERROR: lock held" gives "lock held".
        if (line.startsWith(QLatin1String("ERROR:")))
            return logSafe(line.mid(6).trimmed());
    }
    // ExecuteTimedOut gets its own wording. Any other code is quoted, for example "the kill-switch
    // script failed (exit code 3)".
    return code == ExecuteTimedOut ? QStringLiteral("the %1 did not answer in time").arg(script)
                                   : QStringLiteral("the %1 failed (exit code %2)").arg(script).arg(code);
}

void UnixSystemHelper::setKillSwitchFailure(const QString& why)
{
    QMutexLocker lock(&m_failureMutex);
    m_killSwitchFailure = why;
}

// The wait flag is ignored.
bool UnixSystemHelper::restoreDefaultRoute(bool)
{
    return m_firewallJobs.call([this] {
        ALogMsgGroup group(QStringLiteral("UnixSystemHelper::restoreDefaultRoute"));
        // When the kill switch is already off there is nothing to disable: the stored failure is
        // cleared and false is returned.
        if (!killSwitchOn(false)) {
            qWarning().noquote() << "Canceled: !isDefaultRouteRemoved";
            setKillSwitchFailure(QString());
            return false;
        }
        QString output;
        const int code = runFirewall(ExternalTools::disable(), output, ExternalTools::SMALL_WAIT_TIME());
        // The state is forgotten whatever the exit code, because "disable" may have changed the
        // firewall even when it failed.
        forgetFirewallState();
        firewallEnabled(ExternalTools::SMALL_WAIT_TIME());
        // Refused (another change holds the firewall lock, /run/ostrel is not
        // safe) or failed: the traffic stays blocked, and the user is told.
        const QString why = code == 0 ? QString() : failureReason(QStringLiteral("kill-switch script"), code, output);
        if (!why.isEmpty())
            qWarning().noquote() << "Kill switch not disabled:" << why;
        setKillSwitchFailure(why);
        return code == 0;
    });
}

void UnixSystemHelper::enableRouteChangeCallback(bool enable)
{
    // Only stored; nothing in this class reads it.
    m_isRouteChangeCallbackEnabled = enable;
}

void UnixSystemHelper::printRouteTable()
{
}

QString UnixSystemHelper::getDefaultRoute()
{
    return QString();
}

QStringList UnixSystemHelper::dnsScriptArguments(Constants::DNSFiltering dnsFiltering)
{
    switch (dnsFiltering) {
    case Constants::DNSFiltering_disabled:
        return ExternalTools::dnsscript_dns_on();
    case Constants::DNSFiltering_secureDNS:
        return ExternalTools::dnsscript_secure_dns_on();
    case Constants::DNSFiltering_secureDNS_localStreaming:
        return ExternalTools::dnsscript_secure_dnsstr_on();
    }
    // Reached only for a value outside the three handled cases, which gives an empty argument
    // list.
    return QStringList();
}

bool UnixSystemHelper::assignDnsToInterfaces(bool disableDNSOnPhysicalNIC, const QString& v4, const QString& v6,
                                             Constants::DNSFiltering dnsFiltering)
{
    // An empty function counts as always wanted.
    return assignDnsToInterfacesWhile({}, disableDNSOnPhysicalNIC, v4, v6, dnsFiltering);
}

bool UnixSystemHelper::assignDnsToInterfacesWhile(const std::function<bool()>& stillWanted,
                                                  bool disableDNSOnPhysicalNIC, const QString& v4, const QString& v6,
                                                  Constants::DNSFiltering dnsFiltering)
{
    qDebug().noquote() << "UnixSystemHelper::assignDnsToInterfaces" << disableDNSOnPhysicalNIC << v4 << v6
                       << "(empty function)";
    // Stored before the job is queued, even if the change is later found to be no longer wanted.
    m_disabledDNSOnPhysicalNIC = disableDNSOnPhysicalNIC;
    QString output;
    bool wanted = true;
    const QStringList args = dnsScriptArguments(dnsFiltering);
    const int code = m_resolverJobs.call([&stillWanted, &wanted, &args, &output] {
        // This is evaluated on the resolver's thread when the job's turn comes, not when the call
        // is made.
        wanted = !stillWanted || stillWanted();
        if (!wanted)
            return 0;
        return executeWithWait(ExternalTools::DNSSCRIPT(), args, output, ExternalTools::SMALL_WAIT_TIME(), false,
                               false);
    });
    if (!wanted) {
        qInfo().noquote() << Q_FUNC_INFO << "no longer wanted: the resolver file is left as it is";
        QMutexLocker lock(&m_failureMutex);
        // A skipped change clears any earlier reason, so the user sees no stale failure.
        m_dnsFailure.clear();
        return true;
    }
    const QString why = code == 0 ? QString() : failureReason(QStringLiteral("DNS script"), code, output);
    {
        QMutexLocker lock(&m_failureMutex);
        m_dnsFailure = why;
    }
    if (code != 0) {
        qWarning().noquote() << "DNS script failed, exit code" << code << "output:" << logSafe(output.trimmed());
        return false;
    }
    return true;
}

QString UnixSystemHelper::dnsFailure() const
{
    QMutexLocker lock(&m_failureMutex);
    return m_dnsFailure;
}

int UnixSystemHelper::runResolverScript(const QStringList& args, QString& output)
{
    // The platform object is always the Linux one.
    return static_cast<UnixSystemHelper&>(instance()).resolverScript(args, output);
}

int UnixSystemHelper::resolverScript(const QStringList& args, QString& output)
{
    return m_resolverJobs.call([&args, &output] {
        return executeWithWait(ExternalTools::DNSSCRIPT(), args, output, ExternalTools::SMALL_WAIT_TIME(), false,
                               false);
    });
}

bool UnixSystemHelper::restoreDnsRecords()
{
    qDebug().noquote() << Q_FUNC_INFO << "(empty function)";
    // Only resets the flag; the resolver file is not touched here.
    m_disabledDNSOnPhysicalNIC = false;
    return true;
}

bool UnixSystemHelper::IPv6Block()
{
    qDebug().noquote() << Q_FUNC_INFO << "(empty function)";
    return true;
}

bool UnixSystemHelper::IPv6Unblock()
{
    qDebug().noquote() << Q_FUNC_INFO << "(empty function)";
    return true;
}

bool UnixSystemHelper::localnetworkTrafficDeny()
{
    return m_firewallJobs.call([] {
        QString output;
        // The exit code is the only result; no failure reason is stored for local-network changes.
        return runFirewall(ExternalTools::localnetwork() << ExternalTools::deny(), output,
                           ExternalTools::SMALL_WAIT_TIME())
            == 0;
    });
}

bool UnixSystemHelper::localnetworkTrafficAllow()
{
    return m_firewallJobs.call([] {
        QString output;
        return runFirewall(ExternalTools::localnetwork() << ExternalTools::allow(), output,
                           ExternalTools::SMALL_WAIT_TIME())
            == 0;
    });
}

bool UnixSystemHelper::openLink(const QString& urlstr)
{
    QString output;
    // The address is passed as the script's single argument, not through a shell.
    const int code = executeWithWait(ExternalTools::OPEN_LINK(), { urlstr }, output, ExternalTools::SMALL_WAIT_TIME(),
                                     false, false);
    qDebug().noquote() << "Result: " << output.trimmed() << "  retCode:" << code;
    // A refusal (not a web address, no desktop user to open it as) and an
    // opener that fails at once (no browser to start) are failures.
    return code == 0;
}

QString UnixSystemHelper::v2RayBinaryFileName()
{
    return QStringLiteral("v2ray");
}

QString UnixSystemHelper::v2RayBinaryFullFilePath()
{
    // The binary is expected beside the executable.
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + v2RayBinaryFileName();
}

QString UnixSystemHelper::configsFilesDirPath()
{
    QString path = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // writableLocation returns an empty string when no such location can be found.
    if (path.isEmpty()) {
        // The usual place of application data, below the home directory.
        path = QDir::homePath() + QStringLiteral("/.local/share/") + QCoreApplication::applicationName();
        qWarning().noquote() << Q_FUNC_INFO << "no writable data directory, using" << path;
    }
    // Called on both paths; its result is not checked, and the path is returned either way.
    makePrivateDirectory(path);
    return path;
}
