/*
 * Builds and runs the application's central model. Free functions form the service addresses from
 * deployment values and own two process-wide services: the location fetcher and the update
 * checker. The Model constructor creates the options, starts the connection worker, blocks until
 * the worker's connection exists, then fills the catalogues and wires the signals. start()
 * connects the fetch handlers and holds the start-up work until a timer fires, or releases it at
 * once when there is no QML engine; that work starts the fetches and a background kill-switch
 * query. Option changes reach optionValueChanged, and some of them run as commands through the
 * command gate. stop() and completeQuitWhileEnding share shutDown, which waits a bounded time for
 * each thread and job and leaves behind any that is still running.
 */
#include "model/model.h"

#include "checknewversion.h"
#include "deployment.h"
#include "getservers.h"
#include "log.h"
#include "settings.h"
#include "systemhelper.h"
#include "util/eventfreewaits.h"
#include "utils.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QScreen>
#include <QThread>
#include <QUrl>
#include <QtConcurrent>

#include <stdexcept>

// ----------------------------------------------------------------- addresses

QString serviceSiteUrl(const QString& path)
{
    // The path is appended unchanged, so an empty path gives the bare site base; one news entry
    // uses that.
    return Deployment::value(QStringLiteral("web/site")) + path;
}

// Example: for the path "/submitticket.php?step=2&deptid=1", the "&" becomes "%26" while ":", "/",
// "?" and "=" stay as they are, so the whole site address reaches the redirect service as the
// single value of "to".
QString serviceRedirectUrl(const QString& path)
{
    // The target is one query value: its own "&", "#", "+" and "%" are
    // encoded so the redirect service does not split it ("...&deptid=1").
    const QByteArray target = QUrl::toPercentEncoding(serviceSiteUrl(path), ":/?=@!$'()*,;");
    return Deployment::value(QStringLiteral("web/redirect")) + QStringLiteral("?to=") + QString::fromLatin1(target);
}

QString ipLeakCheckUrl()
{
    // The geo base always gets a trailing slash.
    return Deployment::value(QStringLiteral("web/geo")) + QStringLiteral("/");
}

// ----------------------------------------------------------------- process-wide services

namespace {
// Created on first use by getLocations() and deleted and cleared by stopThreads(); a later call to
// the accessor builds a new instance.
GetLocations* getLocations_instance = nullptr;
// Created on first use by getUpdateManager(). stopThreads() may clear it without deleting it when
// the thread does not stop in time.
UpdateManager* updateManager_instance = nullptr;

// stop() waits this long for the update thread and for each fetch job.
constexpr int kUpdateThreadStopWaitMs = 30000;
// The fetch jobs give up their downloads when stopped, so this is a bound only.
constexpr int kFetchJobStopWaitMs = 5000;
// The kill-switch status query cannot be told to stop, but its script is
// killed after the platform's time-out for a status run (6 s): stop() waits
// that out, so the job never ends into the model or the platform object
// released after it.
constexpr int kKillSwitchStatusStopWaitMs = 15000;
} // namespace

// The fetcher gets both lists, getServersUrls(false) and getServersUrls(true); optionValueChanged
// passes the same pair again when it restarts the fetch.
GetLocations& getLocations()
{
    if (!getLocations_instance)
        getLocations_instance = new GetLocations(nullptr, getServersUrls(false), getServersUrls(true));
    return *getLocations_instance;
}

UpdateManager& getUpdateManager()
{
    if (!updateManager_instance) {
        // Portable mode is decided once, by whether portable.conf sits beside the executable, and
        // it picks the update service address; the file is not checked again later.
        const bool portable = QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/portable.conf"));
        qDebug().noquote() << "isPortable: " << portable;
        updateManager_instance = new UpdateManager(nullptr, getCheckVersionUrls(), updateServiceUrl(portable));
    }
    return *updateManager_instance;
}

// The fetcher is stopped and deleted first; then the update thread is interrupted and joined. The
// function returns false only when the update thread outlives its 30 s wait, and shutDown combines
// that result with its own.
bool stopThreads()
{
    if (getLocations_instance) {
        getLocations_instance->stop();
        delete getLocations_instance;
        getLocations_instance = nullptr;
    }
    if (updateManager_instance) {
        // The version check gives up between and during its requests when
        // asked to, so the wait stays short.
        updateManager_instance->requestInterruption();
        if (!updateManager_instance->wait(QDeadlineTimer(kUpdateThreadStopWaitMs))) {
            // Deleting a running thread would abort the process; it is left
            // to the end of the process instead.
            qCritical().noquote() << Q_FUNC_INFO << "update thread still running; left behind";
            // The pointer is cleared without deleting, so no later stop waits on this thread again
            // and a later getUpdateManager() call would build a fresh instance.
            updateManager_instance = nullptr;
            return false;
        }
        delete updateManager_instance;
        updateManager_instance = nullptr;
    }
    return true;
}

// Both bounds are included and reversed bounds return low. Example: (1, 5) gives a span of 5,
// generate() % 5 lies in 0..4, and the result lies in 1..5.
int randomBetween(int low, int high)
{
    if (high < low)
        return low;
    const quint32 span = quint32(high - low) + 1;
    return low + int(QRandomGenerator::global()->generate() % span);
}

// ----------------------------------------------------------------- construction

Model::Model(QQmlApplicationEngine* applicationEngine)
    : QObject(nullptr)
    , m_qmlApplicationEngine(applicationEngine)
{
    // The options must exist before anything below reads them; the very next steps read the
    // detailed-debug option.
    createOptions();
    // The favourites model is a proxy over the location list, so it follows every setList on
    // m_locations.
    m_favoriteModel.setSourceModel(&m_locations);

    Timer timer(QStringLiteral("Model::Model"));

    ALog::setDetailedDebug(m_optionDetailedDebug->value());
    qInfo().noquote() << "Detailed Debug" << m_optionDetailedDebug->value();
    qInfo().noquote() << "P1";

    fillOptionTexts();

    m_appVersion = QStringLiteral(OSTREL_VERSION_STR);

    m_connectDisconnectThread = new ConnectionThread(this, nullptr);
    // Part of the worker's start-up waits until releaseStartUpWork calls releaseInitialization. It
    // is given the same StartUpWorkHoldMs bound that start() uses for its timer.
    m_connectDisconnectThread->holdInitialization(StartUpWorkHoldMs);
    m_connectDisconnectThread->start();
    // A constructor that throws never runs its destructor, so this branch ends the worker itself.
    // It deletes the thread only when the thread has really stopped, then throws so that no
    // half-built model is used.
    if (!waitForWorkerConnection(WorkerStartWaitMs)) {
        qCritical().noquote() << Q_FUNC_INFO << "the connection thread did not create its connection within"
                              << WorkerStartWaitMs << "ms; the model cannot be used";
        m_connectDisconnectThread->finalize();
        if (!m_connectDisconnectThread->isRunning())
            delete m_connectDisconnectThread;
        m_connectDisconnectThread = nullptr;
        throw std::runtime_error("connection thread not initialised");
    }

    // The WireGuard-like wintun choice is open only while LibreSSL is off; optionValueChanged
    // applies the same rule on every LibreSSL change.
    m_optionWintun->setEnabled(!m_optionLibreSSL->value());

    // A direct connection lets optionBeforValueChanged write to the cancel reference before the
    // new value is taken; a queued call could not report back through that reference.
    ASSERT_CONNECT(connect(m_optionLaunchOnSystemStart.data(), &SettingOption::beforValueChanged, this,
                           &Model::optionBeforValueChanged, Qt::DirectConnection));
    // Only the options listed here reach optionValueChanged. The others, such as
    // minimize-on-close, are only read where they are used. The launch option is handled before
    // its change instead.
    const QList<SettingOption::Ptr> reacting = {
        m_optionDoNotChangeDNS,    m_optionDisableLANTraffic,  m_optionGatewayRemoval,   m_optionSavePassword,
        m_optionCensoredCountry,   m_optionDisableDNS,         m_optionMacUseColorIcons, m_optionDetailedDebug,
        m_optionUseSoftwareOpenGL, m_optionDisableLatencyTest, m_optionLightSkin,        m_optionLibreSSL,
    };
    for (const SettingOption::Ptr& option : reacting)
        ASSERT_CONNECT(connect(option.data(), &SettingOption::valueChanged, this, &Model::optionValueChanged));

    ASSERT_CONNECT(connect(&SystemHelper::instance(), &SystemHelper::receiveSleep, this, &Model::receiveSleep));
    ASSERT_CONNECT(connect(&SystemHelper::instance(), &SystemHelper::receiveWake, this, &Model::receiveWake));
    // However a command ends, the window shows the engine's state after it.
    ASSERT_CONNECT(connect(&m_commands, &CommandGate::commandEnded, this, &Model::showEngineState));
    // Choices that cannot be written live in memory only: the user is told.
    ASSERT_CONNECT(
        connect(&settings(), &Settings::writeFailed, this, [this](const QString& file, const QString& reason) {
            showToast(tr("Settings could not be saved"), file + QStringLiteral(": ") + reason);
        }));
    qInfo().noquote() << "P2";

    // A stored "1" selects the standard skin, and any other value, including an empty one, selects
    // the light skin. setSkinType then sets the light-theme option and writes the skin back.
    setSkinType(Settings::skin() == QLatin1String("1") ? Constants::SkinType_standart
                                                       : Constants::SkinType_standart_light);

    // Credentials are loaded only while saving the password is on, and both are trimmed of
    // surrounding whitespace.
    if (m_optionSavePassword->value()) {
        m_username = Settings::username().trimmed();
        m_userpassword = Settings::password().trimmed();
    }

    // This runs after fillOptionTexts, so its kill-switch caption and description replace the
    // general ones set there.
    adjustOptionsForPlatform();
    qInfo().noquote() << "P3";

    // The list starts empty and the location fetch fills it later.
    m_locations.setList(QList<Location::Ptr>());
    qInfo().noquote() << "P4";
    buildProtocolCatalogue();
    buildPlaceholderNews();
    buildHelpSections();
    qInfo().noquote() << "P9";

    // The worker hands each state change on to onConnectionStateChanged once
    // its own reaction to it has ended.
    qInfo().noquote() << "P10";
    // connection() exists at this point because waitForWorkerConnection succeeded above.
    ASSERT_CONNECT(connect(connection(), &Connection::error, this, &Model::onConnectionError));
    qInfo().noquote() << "P11";

    m_trayIcon = new MTrayIcon(this, this, QString(), false);
    m_trayIcon->initConnectionsMenu();
    ASSERT_CONNECT(connect(&m_webLinks, &WebLinkHandler::failed, this,
                           [this](const QString& url) { showToast(tr("The link could not be opened"), url); }));
    qInfo().noquote() << "P12";

    connectScreen();
    qInfo().noquote() << "P13";

    // The stored choice is reconciled with the system. Because setValue passes through
    // optionBeforValueChanged, a mismatch would also apply the autostart link; on this platform
    // the read returns the stored value, so nothing changes.
    const bool systemLaunchState = launchOnSystemStartReadSystemState(m_optionLaunchOnSystemStart->value());
    if (systemLaunchState != m_optionLaunchOnSystemStart->value())
        m_optionLaunchOnSystemStart->setValue(systemLaunchState);
    if (systemLaunchState)
        launchOnSystemStartFixSettings();

    recalcDisplay();
}

// If stop() already ended the worker, finalize finds nothing to do. A thread that is still running
// is never deleted; it is only logged and let go.
Model::~Model()
{
    if (m_connectDisconnectThread) {
        // stop() has normally ended the worker already.
        m_connectDisconnectThread->finalize();
        if (m_connectDisconnectThread->isRunning())
            qCritical().noquote() << Q_FUNC_INFO << "connection thread still running; left behind";
        else
            delete m_connectDisconnectThread;
        m_connectDisconnectThread = nullptr;
    }
    qDebug().noquote() << "virtual Model::~Model()";
}

bool Model::waitForWorkerConnection(int maxWaitMs)
{
    // The GUI thread blocks without processing events: nothing may reach the
    // model before its engine object exists. The worker wakes it as soon as
    // the engine is there.
    return m_connectDisconnectThread->waitForConnection(maxWaitMs);
}

// Every stored option except the light-skin one is built by this helper with the same three
// trailing arguments; each one gets its default value, its key string and its save-as-string flag.
void Model::createOptions()
{
    auto option = [](bool defaultValue, const char* key, bool saveAsString) {
        return SettingOption::Ptr(
            new SettingOption(defaultValue, QString::fromLatin1(key), saveAsString, true, true, QString()));
    };
    m_optionSavePassword = option(true, "savePass", true);
    m_optionMinimizeOnClose = option(true, "minimizeOnClose2", true);
    m_optionStartMinimized = option(false, "startMinimized", false);
    m_optionAutoConnectOnLaunch = option(false, "AutoConnect", true);
    m_optionLaunchOnSystemStart = option(false, "LaunchAtStartup", true);
    m_optionGatewayRemoval = option(false, "VpnDropProtection", true);
    m_optionCensoredCountry = option(false, "useAlternativeAPIServer", false);
    m_optionBlockIPV6 = option(true, "blockIPv6", true);
    m_optionDisableDNS = option(false, "disableDNSOnPhysicalNIC", true);
    m_optionDoNotChangeDNS = option(false, "dontDNS", false);
    m_optionLowerMTU = option(false, "lowerMTU", true);
    m_optionLibreSSL = option(false, "useOpenVPNInsteadOpenSSL", false);
    m_optionDisableLANTraffic = option(false, "disableLANTraffic", false);
    m_optionProtocolPortOnConnectPage = option(false, "ProtocolPortOnConnectPage", false);
    m_optionConnectWhenChoosingNewLocation = option(true, "ConnectWhenChoosingNewLocation", false);
    m_optionMacUseColorIcons = option(false, "useColorIcons", false);
    m_optionDetailedDebug = option(false, "detailedDebug", true);
    m_optionUseSoftwareOpenGL = option(false, "useSoftwareOpenGL", false);
    m_optionDisableLatencyTest = option(false, "disableLatencyTest", false);
    // Not stored: mirrors the "skin" setting.
    m_optionLightSkin = SettingOption::Ptr(new SettingOption(false, false));
    m_optionWintun = option(false, "wintun", false);
    m_optionForceReconnectOnSleepResume = option(false, "forceReconnectOnSleepResume", false);
}

QString Model::autostartLinkPath()
{
    // The link lives in the user's autostart folder; launchOnSystemStartApply creates or removes
    // it.
    return QDir::homePath() + QStringLiteral("/.config/autostart/") + QStringLiteral("ostrel.desktop");
}

QString Model::autostartLinkTarget()
{
    // The link points at the desktop file that sits beside the executable.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/") + QStringLiteral("ostrel.desktop");
}

// The hidden options stay in the advanced list and keep their values; only start-minimized is also
// forced off.
void Model::adjustOptionsForPlatform()
{
    m_optionGatewayRemoval->setCaption(tr("Firewall blocker (kill switch)"));
    m_optionGatewayRemoval->setDescription(
        tr("Block all non-VPN traffic to protect against IP leaking if connection drops. Restore via \"Disable "
           "killswitch\" after disconnect. Kill switch is also disabled on reboot."));
    m_optionWintun->setVisible(false);
    m_optionLibreSSL->setVisible(false);
    m_optionDisableDNS->setVisible(false);
    m_optionStartMinimized->setValue(false);
    m_optionStartMinimized->setVisible(false);
    m_optionBlockIPV6->setVisible(false);
    m_optionLaunchOnSystemStart->setVisible(false);
    m_optionForceReconnectOnSleepResume->setVisible(false);
}

void Model::connectScreen()
{
    // Only the primary screen at construction time is followed; the signals below are tied to that
    // one QScreen object.
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        qWarning().noquote() << Q_FUNC_INFO << "no primary screen";
        return;
    }
    qDebug().noquote() << "geometry: " << screen->geometry();
    qDebug().noquote() << "availableGeometry: " << screen->availableGeometry();
    qDebug().noquote() << "physicalDotsPerInch: " << screen->physicalDotsPerInch();
    qDebug().noquote() << "physicalSize: " << screen->physicalSize();
    qDebug().noquote() << "logicalDotsPerInch: " << screen->logicalDotsPerInch();
    qDebug().noquote() << "virtualGeometry: " << screen->virtualGeometry();
    qDebug().noquote() << "refreshRate: " << screen->refreshRate();

    ASSERT_CONNECT(connect(screen, &QScreen::geometryChanged, this, &Model::onGeometryChanged));
    ASSERT_CONNECT(connect(screen, &QScreen::availableGeometryChanged, this, &Model::onAvailableGeometryChanged));
    ASSERT_CONNECT(connect(screen, &QScreen::physicalDotsPerInchChanged, this, &Model::onDevicePixelRatioChanged));
    ASSERT_CONNECT(connect(screen, &QScreen::physicalSizeChanged, this, &Model::onPhysicalSizeChanged));
    ASSERT_CONNECT(connect(screen, &QScreen::physicalDotsPerInchChanged, this, &Model::onPhysicalDotsPerInchChanged));
    ASSERT_CONNECT(connect(screen, &QScreen::logicalDotsPerInchChanged, this, &Model::onLogicalDotsPerInchChanged));
    ASSERT_CONNECT(connect(screen, &QScreen::virtualGeometryChanged, this, &Model::onVirtualGeometryChanged));
    ASSERT_CONNECT(connect(screen, &QScreen::refreshRateChanged, this, &Model::onRefreshRateChanged));
}

// ----------------------------------------------------------------- protocol catalogue, news, help

void Model::buildProtocolCatalogue()
{
    // Holds one protocol type and the port ids offered for it, each written as transport and
    // number, for example "UDP-4431".
    struct Entry
    {
        Constants::ProtocolType type;
        QStringList ports;
    };
    // The order of this list is the order of the protocol list, and each port list keeps its
    // written order.
    const QList<Entry> catalogue = {
        { Constants::ProtocolType_OPENVPN_ECC,
          { "UDP-4431", "UDP-1993", "UDP-5501", "UDP-43800", "UDP-60060", "TCP-8089", "TCP-1995", "TCP-19995" } },
        { Constants::ProtocolType_OPENVPN256,
          { "UDP-18000", "UDP-50050", "UDP-57432", "UDP-65100", "TCP-2121", "TCP-18333", "TCP-15900" } },
        { Constants::ProtocolType_OPENVPN128,
          { "UDP-53", "UDP-88", "UDP-12200", "UDP-26000", "TCP-80", "TCP-88", "TCP-12200", "TCP-26000" } },
        { Constants::ProtocolType_OPENVPN_XOR,
          { "UDP-27000", "UDP-27001", "UDP-27002", "UDP-27003", "UDP-6113", "TCP-443", "TCP-993", "TCP-6112",
            "TCP-27036" } },
    };

    QList<Protocol::Ptr> protocols;
    for (const Entry& entry : catalogue) {
        Protocol::Ptr protocol(new Protocol(entry.type));
        QList<Port::Ptr> ports;
        for (const QString& id : entry.ports)
            ports.append(Port::Ptr(new Port(id)));
        // Each protocol owns its own port list model, filled once here.
        protocol->ports()->setList(ports);
        protocols.append(protocol);
    }
    qInfo().noquote() << "P5";
    qInfo().noquote() << "P6";

    // Every protocol for which isOpenVpn() is true shares one group object, and every other
    // protocol shares the second one. A value stored in a group, such as the kill-switch choice,
    // therefore applies to all of its protocols.
    const QSharedPointer<ProtocolSettingGroup> openVpnGroup(
        new ProtocolSettingGroup(QStringLiteral("openvpn"), QString(), false, QString(), QString()));
    const QSharedPointer<ProtocolSettingGroup> otherGroup(
        new ProtocolSettingGroup(QStringLiteral("not_openvpn"), QString(), false, QString(), QString()));
    for (const Protocol::Ptr& protocol : protocols)
        protocol->setProtocolSettingGroup(protocol->isOpenVpn() ? openVpnGroup : otherGroup);
    m_protocolSettingGroups = { openVpnGroup, otherGroup };

    // The migration works on the new protocols and their groups before the list is published to
    // m_protocols.
    protocolSettingGroupsConfigSettingsMigration(protocols);
    qInfo().noquote() << "P7";
    m_protocols.setList(protocols);
    qInfo().noquote() << "P8";
}

void Model::buildPlaceholderNews()
{
    // Six fixed entries fill the news list before any fetch. The repeated texts give titles of
    // different lengths, for example "Text 4 " eleven times.
    const QString features = serviceSiteUrl(QStringLiteral("/features"));
    const QList<News::Ptr> news = {
        News::Ptr(new News(QStringLiteral("1"), QDate(2016, 10, 5), QStringLiteral("iOS App Released"), features)),
        News::Ptr(new News(QStringLiteral("2"), QDate(2016, 10, 6), QStringLiteral("Double-hop support"),
                           serviceSiteUrl(QString()))),
        News::Ptr(new News(QStringLiteral("3"), QDate(2016, 10, 7),
                           QStringLiteral("Windows Client version 3.6 released"), features)),
        News::Ptr(new News(QStringLiteral("4"), QDate(2016, 10, 8), QStringLiteral("Text 4 ").repeated(11),
                           QStringLiteral("url 4"))),
        News::Ptr(new News(QStringLiteral("5"), QDate(2016, 10, 9), QStringLiteral("Text 5 ").repeated(6),
                           QStringLiteral("url 5"))),
        News::Ptr(new News(QStringLiteral("6"), QDate(2016, 10, 10), QStringLiteral("Text 6 ").repeated(3),
                           QStringLiteral("url 6"))),
    };
    m_news.setList(news);
}

void Model::buildHelpSections()
{
    // Holds a help link's label and its site path.
    struct Item
    {
        const char* id;
        const char* path;
    };
    // Holds a help section's heading, an optional note and its links.
    struct Section
    {
        const char* name;
        const char* comment;
        QList<Item> items;
    };
    // Each path goes through serviceRedirectUrl, so query parts such as "&deptid=1" in the
    // ticketing entry survive as part of the one redirect value.
    const QList<Section> sections = {
        { "Essential",
          "",
          { { "VPN app options explained", "/vpn-explained-windows" },
            { "Important Privacy Measures for VPN Users", "/knowledgebase/57/Important-Privacy-Measures.html" },
            { "What VPN Protocols to Use?", "/what-vpn-protocols" },
            { "How to test the VPN speed correctly", "/knowledgebase/81/How-to-properly-test-VPN-speed.html" },
            { "Instructions for Users in China", "/knowledgebase/61/Instructions-for-users-in-China.html" },
            { "FAQ", "/faq" } } },
        { "Tutorials, Troubleshooting",
          "",
          { { "Software downloads and tutorials", "/tutorials" },
            { "Knowledge Base", "/knowledgebase.php" },
            { "Common problems, Troubleshooting", "/knowledgebase/5/Troubleshooting" } } },
        { "Stay up to date", "", { { "Roadmap", "/roadmap" }, { "Software change log", "/software-changelog" } } },
        { "Get in touch",
          "Important: Before getting in touch, make sure you check the resources above, as almost everything is "
          "already covered on site.",
          { { "Ticketing", "/submitticket.php?step=2&deptid=1" }, { "Contact methods", "/contact" } } },
    };

    const QString more = QStringLiteral("More >>");
    QList<HelpSection::Ptr> list;
    // The loop builds one HelpSection per entry, each with its own item list model, and every item
    // carries the same "More >>" label.
    for (const Section& section : sections) {
        HelpSection::Ptr helpSection(
            new HelpSection(QString::fromUtf8(section.name), QString::fromUtf8(section.comment)));
        QList<HelpItem::Ptr> items;
        for (const Item& item : section.items)
            items.append(HelpItem::Ptr(
                new HelpItem(QString::fromUtf8(item.id), serviceRedirectUrl(QString::fromUtf8(item.path)), more)));
        helpSection->items()->setList(items);
        list.append(helpSection);
    }
    m_helpSections.setList(list);
}

// ----------------------------------------------------------------- options

void Model::fillOptionTexts()
{
    // These are the general texts; adjustOptionsForPlatform later replaces the kill-switch text
    // and hides several of these options.
    m_optionMinimizeOnClose->setCaption(tr("Minimize on close"));
    m_optionStartMinimized->setCaption(tr("Start minimized"));
    m_optionAutoConnectOnLaunch->setCaption(tr("Auto-connect on Software launch"));
    m_optionAutoConnectOnLaunch->setDescription(tr("Auto-connect using last used location and protocol settings"));
    m_optionLaunchOnSystemStart->setCaption(tr("Launch on system start"));
    m_optionGatewayRemoval->setCaption(tr("Kill switch"));
    m_optionGatewayRemoval->setDescription(
        tr("Disable Internet access if the VPN is disconnected. Connectivity can be restored by clicking the "
           "\"Disable killswitch\" button below the Connection button or in the System Tray menu. Connectivity is "
           "also restored on system reboot."));
    m_optionCensoredCountry->setCaption(tr("I am in China or other censored country"));
    m_optionCensoredCountry->setDescription(
        tr("Get the alternative server list in 'China Optimized' locations category"));
    m_optionBlockIPV6->setCaption(tr("Block IPv6 (Windows Firewall needs to be enabled)"));
    m_optionDisableDNS->setCaption(tr("Disable DNS on physical NIC on-connect"));
    m_optionDisableDNS->setDescription(tr("Remove DNS resolver(s) on physical network adapters. Normally not needed. "
                                          "Enable only if you experience DNS leaks."));
    m_optionDoNotChangeDNS->setCaption(tr("Do not change DNS on-connect"));
    m_optionDoNotChangeDNS->setDescription(tr("You must use a public DNS resolver on physical NIC, not DHCP. Enable if "
                                              "you face problems with the DNS assignment."));
    m_optionLowerMTU->setCaption(tr("Lower MTU (experimental)"));
    m_optionLowerMTU->setDescription(tr("This could improve speed and reliability."));
    m_optionLibreSSL->setCaption(tr("LibreSSL instead of OpenSSL"));
    m_optionLibreSSL->setDescription(tr("More secure, can be slower than OpenSSL on connections of 80+ Mbps"));
    m_optionDisableLANTraffic->setCaption(tr("Disable LAN Traffic"));
    m_optionProtocolPortOnConnectPage->setCaption(tr("Protocol/Port selection in Connect tab"));
    m_optionConnectWhenChoosingNewLocation->setCaption(tr("Auto-connect when choosing new location"));
    m_optionMacUseColorIcons->setCaption(tr("Use blue/red icons in status menu bar"));
    m_optionDetailedDebug->setCaption(tr("Detailed debug in log"));
    m_optionDetailedDebug->setDescription(tr("Increase debug verbosity in the connection log."));
    m_optionUseSoftwareOpenGL->setCaption(tr("Use alternative graphics rendering engine"));
    m_optionUseSoftwareOpenGL->setDescription(
        tr("Enable this only if you face a problem with graphical rendering of the VPN client app."));
    m_optionDisableLatencyTest->setCaption(tr("Disable latency test"));
    m_optionLightSkin->setCaption(tr("Light Theme"));
    m_optionLightSkin->setDescription(tr("Use light / dark theme"));
    m_optionWintun->setCaption(tr("Use wintun driver if installed (experimental)"));
    // The description is HTML, and the link target is built through the redirect service like the
    // help links.
    m_optionWintun->setDescription(tr("Check the ") + QStringLiteral("<a href=\"")
                                   + serviceRedirectUrl(QStringLiteral("/vpn-wintun")) + QStringLiteral("\">")
                                   + tr("KB article") + QStringLiteral("</a>") + tr(" for more details."));
    m_optionForceReconnectOnSleepResume->setCaption(tr("Force reconnect on sleep resume"));
    m_optionForceReconnectOnSleepResume->setDescription(tr("Enable if you face problems reconnecting after sleep."));

    // The two lists decide on which of the two option pages each option appears.
    m_optionModelPreferences.setList({
        m_optionMinimizeOnClose,
        m_optionStartMinimized,
        m_optionLightSkin,
        m_optionAutoConnectOnLaunch,
        m_optionLaunchOnSystemStart,
        m_optionConnectWhenChoosingNewLocation,
        m_optionMacUseColorIcons,
    });
    m_optionModelAdvanced.setList({
        m_optionGatewayRemoval,
        m_optionDisableLANTraffic,
        m_optionCensoredCountry,
        m_optionProtocolPortOnConnectPage,
        m_optionForceReconnectOnSleepResume,
        m_optionWintun,
        m_optionBlockIPV6,
        m_optionDisableDNS,
        m_optionDoNotChangeDNS,
        m_optionLowerMTU,
        m_optionLibreSSL,
        m_optionDetailedDebug,
        m_optionUseSoftwareOpenGL,
        m_optionDisableLatencyTest,
    });
}

// The launch option is the only one connected here, so any other sender is only logged. When
// applying the link fails, setting cancel keeps the old value.
void Model::optionBeforValueChanged(bool oldValue, bool newValue, bool& cancel)
{
    Q_UNUSED(oldValue)
    QObject* option = sender();
    qDebug().noquote() << Q_FUNC_INFO << option;
    if (option == m_optionLaunchOnSystemStart.data()) {
        if (!launchOnSystemStartApply(newValue))
            cancel = true;
        return;
    }
    qDebug().noquote() << Q_FUNC_INFO << "unhandled call";
}

// The sender's identity picks the branch. connected is read once, before any branch runs, and only
// the LAN branch uses it.
void Model::optionValueChanged(bool newValue)
{
    QObject* option = sender();
    qDebug().noquote() << Q_FUNC_INFO << option << newValue;
    const bool connected = connectionState() == Constants::ConnectState_Connected;

    if (option == m_optionGatewayRemoval.data()) {
        // The selected protocol's group keeps it at once, connected or not:
        // the next start and a return to the group bring it back.
        if (const ProtocolSettingGroup::Ptr group = selectedProtocolGroup())
            group->storeKillSwitchOptionValue(newValue);
        // Runs the kill-switch script: a command of its own, on the option's
        // value when its turn comes.
        submitCommand(UserCommand::KillSwitchOption, [this] { applyKillSwitchOption(); });
    } else if (option == m_optionSavePassword.data()) {
        // Only turning the option off calls saveCredentials.
        if (!newValue)
            saveCredentials();
    } else if (option == m_optionCensoredCountry.data()) {
        // The state text is shown while the fetcher restarts with both address lists.
        setGetLocationsState(QStringLiteral("updating locations..."));
        getLocations().restart(getServersUrls(false), getServersUrls(true));
    } else if (option == m_optionDisableDNS.data() || option == m_optionDoNotChangeDNS.data()) {
        // A change to either DNS option re-runs the interlocks between the two.
        updateDependedOptions();
    } else if (option == m_optionDetailedDebug.data()) {
        ALog::setDetailedDebug(newValue);
    } else if (option == m_optionLightSkin.data()) {
        setSkinType(newValue ? Constants::SkinType_standart_light : Constants::SkinType_standart);
    } else if (option == m_optionUseSoftwareOpenGL.data()) {
        showToast(tr("The change will take effect after you restart the program."), QString());
    } else if (option == m_optionDisableLANTraffic.data()) {
        // While disconnected nothing runs; applyLocalNetworkOption checks the state again when its
        // turn comes.
        if (connected)
            submitCommand(UserCommand::LocalNetworkOption, [this] { applyLocalNetworkOption(); });
    } else if (option == m_optionMacUseColorIcons.data()) {
        if (m_trayIcon)
            m_trayIcon->reloadIconImage();
    } else if (option == m_optionLibreSSL.data()) {
        m_optionWintun->setEnabled(!m_optionLibreSSL->value());
    }
}

// The command's name is the rule's name, plus " from " and the source when one is given; for
// example "X from tray". The rule's turn and key go to the gate with the body.
void Model::submitCommand(UserCommand command, const std::function<void()>& body, const QString& from)
{
    const UserCommandRule& rule = userCommandRule(command);
    QString name = QString::fromLatin1(rule.name);
    if (!from.isEmpty())
        name += QStringLiteral(" from ") + from;
    m_commands.submit(name, body, rule.turn, QString::fromLatin1(rule.key));
}

void Model::applyLocalNetworkOption()
{
    // The connection may have dropped between submitting this command and its turn, so the state
    // is checked again here.
    if (connectionState() != Constants::ConnectState_Connected)
        return;
    if (m_optionDisableLANTraffic->value())
        SystemHelper::instance().localnetworkTrafficDeny();
    else
        SystemHelper::instance().localnetworkTrafficAllow();
}

void Model::applyKillSwitchOption()
{
    // Takes effect on the running connection at once: the engine's switch
    // follows the option, so the state reaction of a connect under way or of
    // a later reconnect and updateDropProtectionState agree with it.
    if (connectionState() != Constants::ConnectState_Disconnected) {
        if (Connection* c = connection())
            c->setOptionGatewayRemoval(m_optionGatewayRemoval->value());
    }
    // The drop-protection state is updated first, then the interlocks, which open LAN blocking
    // only while the kill switch is on.
    updateDropProtectionState();
    updateDependedOptions();
}

void Model::updateDependedOptions()
{
    Timer timer(QStringLiteral("updateDependedOptions"));
    try {
        // Any exception from the interlocks or from the route query ends in the catch clause that
        // ALOG_CATCHALL supplies and does not leave this method.
        updateOptionInterlocks();
        // The kill switch is asked after only when the answer matters.
        setIsRestoreGwAvailable(connectionState() == Constants::ConnectState_Disconnected
                                && SystemHelper::instance().isDefaultRouteRemoved(false));
    }
    ALOG_CATCHALL("Model::updateDependedOptions")
}

void Model::updateOptionInterlocks()
{
    // When both DNS options are on, disabling DNS wins: the first check clears the other option,
    // so the second check finds it already off.
    if (m_optionDisableDNS->value())
        m_optionDoNotChangeDNS->setValue(false);
    if (m_optionDoNotChangeDNS->value())
        m_optionDisableDNS->setValue(false);
    m_optionDisableDNS->setEnabled(!m_optionDoNotChangeDNS->value());
    m_optionDoNotChangeDNS->setEnabled(!m_optionDisableDNS->value());
    m_optionDisableLANTraffic->setEnabled(m_optionGatewayRemoval->value());
}

// Only one query runs at a time. The script runs on the thread pool, and its answer is applied on
// this thread through the watcher's finished signal, with the disconnected state checked again
// when the answer arrives.
void Model::queryRestoreGwAvailableInBackground()
{
    if (m_killSwitchStatusWatcher)
        return;
    // A snapshot of the set-counter: if it differs when the answer arrives, the answer is dropped.
    const quint64 setsBefore = m_restoreGwAvailableSets;
    // No parent: one still running at stop is left behind, not deleted with
    // the model under its job.
    auto* watcher = new QFutureWatcher<bool>();
    m_killSwitchStatusWatcher = watcher;
    ASSERT_CONNECT(connect(watcher, &QFutureWatcher<bool>::finished, this, [this, setsBefore, watcher]() {
        // Whatever set the entry since the query started (a connect, the
        // user lifting the kill switch) knows better than this answer.
        if (m_restoreGwAvailableSets != setsBefore)
            return;
        setIsRestoreGwAvailable(watcher->result() && connectionState() == Constants::ConnectState_Disconnected);
    }));
    m_killSwitchStatusWatcher->setFuture(
        QtConcurrent::run([]() { return SystemHelper::instance().isDefaultRouteRemoved(false); }));
}

void Model::releaseStartUpWork()
{
    // This runs at most once; the flag also blocks it after shutDown has cancelled the start-up
    // work.
    if (m_startUpWorkReleased)
        return;
    // The timer and the first-frame hook are cut first, so neither can start the same work a
    // second time.
    cancelStartUpWork();
    m_connectDisconnectThread->releaseInitialization();
    startFirstFetches();
    queryRestoreGwAvailableInBackground();
}

void Model::cancelStartUpWork()
{
    m_startUpWorkReleased = true;
    m_startUpWorkTimer.stop();
    disconnect(m_firstFrameConnection);
}

// The fetches start in this order, and the update-checker thread starts last.
void Model::startFirstFetches()
{
    Timer threadsTimer(QStringLiteral("Model::start::threads"));
    getLocations().updateLocations();
    qInfo().noquote() << Q_FUNC_INFO << "S3";
    updateExternalIp(false);
    qInfo().noquote() << Q_FUNC_INFO << "S4";
    updateNews();
    qInfo().noquote() << Q_FUNC_INFO << "S4";
    updateV2RayLocations();
    qInfo().noquote() << Q_FUNC_INFO << "S5";
    getUpdateManager().start();
    qInfo().noquote() << Q_FUNC_INFO << "S6";
}

void Model::dnsFilteringUpdate()
{
    // New objects are built on every call; the first entry, "Disabled", is chosen only when
    // nothing is selected yet.
    const QList<DNSFiltering::Ptr> list = {
        DNSFiltering::Ptr(new DNSFiltering(tr("Disabled"), Constants::DNSFiltering_disabled)),
        DNSFiltering::Ptr(new DNSFiltering(tr("SecureDNS"), Constants::DNSFiltering_secureDNS)),
        DNSFiltering::Ptr(
            new DNSFiltering(tr("SecureDNS + local streaming"), Constants::DNSFiltering_secureDNS_localStreaming)),
    };
    if (!m_selectedDNSFiltering)
        setSelectedDNSFiltering(list.first());
    m_dnsFilterings.setList(list);
}

void Model::setSkinType(Constants::SkinType skinType)
{
    // The light-theme option follows the skin; its own change comes back
    // here and finds the skin already consistent.
    m_optionLightSkin->setValue(skinType == Constants::SkinType_standart_light);
    if (m_skinType == skinType)
        return;
    // The skin is stored as its enum number in text, and the change signal is sent only when the
    // skin really changes.
    Settings::set_skin(QString::number(int(skinType)));
    m_skinType = skinType;
    emit skinTypeChanged(skinType);
}

// Turning the option on reports success even when the folder or the link could not be made; those
// failures are only logged. Only a failed removal or an exception returns false, and that cancels
// the change.
bool Model::launchOnSystemStartApply(bool launchAtStartup)
{
    try {
        const QString link = autostartLinkPath();
        const QFileInfo linkInfo(link);
        if (!launchAtStartup) {
            // A link to a missing file is still a link to remove.
            const bool present = linkInfo.exists() || linkInfo.isSymLink();
            if (present && !QFile::remove(link)) {
                qDebug().noquote() << "File not removed: " << link;
                return false;
            }
            return true;
        }
        const QString dirPath = linkInfo.absolutePath();
        // mkpath may fail, so the folder is checked again before the link is made.
        if (!QDir(dirPath).exists())
            QDir().mkpath(dirPath);
        if (QDir(dirPath).exists()) {
            if (!QFile::link(autostartLinkTarget(), link))
                qDebug().noquote() << "Cannot create link to the autostart directory. Link:" << link;
        } else {
            qDebug().noquote() << "Cannot create directory:" << QDir(dirPath).absolutePath();
        }
        return true;
    }
    ALOG_CATCHALL("Model::launchOnSystemStartApply")
    return false;
}

// Because the stored value comes back, the constructor never finds a mismatch on this platform.
bool Model::launchOnSystemStartReadSystemState(bool defValue)
{
    // The option is kept off on this platform; the stored value stands.
    return defValue;
}

// Nothing to fix on this platform.
void Model::launchOnSystemStartFixSettings()
{
}

// ----------------------------------------------------------------- start and stop

bool Model::start()
{
    Timer timer(QStringLiteral("Model::start"));
    qInfo().noquote() << Q_FUNC_INFO << "S1";
    // The state text is set before the handlers are connected, so the first fetch result replaces
    // it.
    setGetLocationsState(QStringLiteral("updating locations..."));
    setupGetLocationsHandlers();

    UpdateManager& updateManager = getUpdateManager();
    // String-based connections are checked only at run time; ASSERT_CONNECT reports one whose
    // signature does not match.
    ASSERT_CONNECT(connect(&updateManager, SIGNAL(newVersionAvailable()), this, SLOT(onNewVersion())));
    ASSERT_CONNECT(
        connect(&updateManager, SIGNAL(newVersionDownloaded(QString)), this, SLOT(onNewVersionDownloaded(QString))));

    // The fetcher gets the shared option object, so it sees later changes of the latency-test
    // option.
    getLocations().setOptionDisableLatencyTest(m_optionDisableLatencyTest);
    // The DNS-filtering choices are fixed: in the list before any fetch can
    // answer.
    dnsFilteringUpdate();
    qInfo().noquote() << Q_FUNC_INFO << "S2";

    // The fetches (server list, address, news, proxy list, version check)
    // start with the rest of the start-up work, see below.

    m_optionBlockIPV6->setEnabled(false);
    // On this platform IPv6 blocking and launch on start are always off and cannot be changed,
    // whatever was stored.
    m_optionBlockIPV6->setValue(false);
    m_optionLaunchOnSystemStart->setValue(false);
    m_optionLaunchOnSystemStart->setEnabled(false);
    qInfo().noquote() << Q_FUNC_INFO << "S7";
    qInfo().noquote() << Q_FUNC_INFO << "S8";

    setIsDebugBtnAvailable(true);
    qInfo().noquote() << Q_FUNC_INFO << "S9";

    // The kill switch can be chosen only while the system allows route management.
    m_optionGatewayRemoval->setEnabled(SystemHelper::instance().isRouteManagementEnabled());

    updateDropProtectionState();
    // What the first frame does not show waits for it (at most
    // StartUpWorkHoldMs): the fetches, whose answers are worked in on this
    // thread, and the kill-switch status, which takes a script run and is
    // asked in the background. The entry that lifts a kill switch appears
    // once the answer is in.
    updateOptionInterlocks();
    // With a QML engine the work waits for the first frame or for StartUpWorkHoldMs; without one,
    // nothing will be shown, so the work is released at once.
    if (m_qmlApplicationEngine) {
        m_startUpWorkTimer.setSingleShot(true);
        ASSERT_CONNECT(connect(&m_startUpWorkTimer, &QTimer::timeout, this, &Model::releaseStartUpWork));
        m_startUpWorkTimer.start(StartUpWorkHoldMs);
    } else {
        releaseStartUpWork();
    }
    updateV2RayProxyEnabled();
    qInfo().noquote() << Q_FUNC_INFO << "S19";

    ASSERT_CONNECT(connect(qApp, &QCoreApplication::aboutToQuit, this, &Model::aboutToQuit));
    qInfo().noquote() << Q_FUNC_INFO << "S20";
    qInfo().noquote() << Q_FUNC_INFO << "S20";

    // The periodic refresh repeats the fetches every RefreshIntervalMs.
    ASSERT_CONNECT(connect(&m_refreshTimer, &QTimer::timeout, this, &Model::refreshTimerEvent));
    m_refreshTimer.start(RefreshIntervalMs);

    // The load test drives the UI and the connection with a second timer.
    if (isDebugLoadTest()) {
        qWarning().noquote() << "start load testing";
        ASSERT_CONNECT(connect(&m_refreshDebugTimer, &QTimer::timeout, this, &Model::refreshDebugTimerEvent));
        m_refreshDebugTimer.start(LoadTestIntervalMs);
    }
    return true;
}

template <typename T>
bool Model::waitForWatcher(QFutureWatcher<T>* watcher, int maxWaitMs)
{
    // The wait polls every 10 ms, so a 5000 ms bound means about 500 polls; a job that has already
    // finished returns true at once.
    QDeadlineTimer deadline(maxWaitMs);
    // The job's own state: the watcher's flag only changes when its finished
    // event is delivered, and no events are processed here.
    while (!watcher->future().isFinished()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

void Model::stopFetches()
{
    // This comes first in shutDown, so the fetch jobs waited on later can end their downloads
    // early.
    m_fetchStop->stop();
}

void Model::stop()
{
    // A normal stop also hides the tray icon.
    shutDown(true);
}

// This may run after stop(): the released watchers are null by then and stopThreads finds nothing
// left, so repeating shutDown is allowed. The result tells whether every thread and job ended.
bool Model::completeQuitWhileEnding()
{
    // Processing events here would run into the end of the process again.
    EventFreeWaits noEvents;
    qWarning().noquote() << Q_FUNC_INFO << "the process ends before its quit completed; completing it";
    // Called again from inside its own wait, it queues behind the step that
    // waits and takes the same decisions.
    if (!m_quitCompleted)
        aboutToQuit();
    // A lift of the kill switch beneath, which never returns now, holds the
    // session lock the worker's end of its session takes.
    QOpenVPN2::giveUpLiftLock();
    // The tray icon belongs to the display, which may be gone.
    const bool threadsEnded = shutDown(false);
    qInfo().noquote() << Q_FUNC_INFO << "completed";
    return threadsEnded;
}

// The steps follow this order: cancel start-up, stop fetches, end the worker, hide the tray, stop
// the refresh timer, stop the shared services, then wait for each job. The result is true only
// when all of them ended. At worst the waits add up to 30 s for the update thread, 3 × 5 s for the
// fetches and 15 s for the kill-switch query.
bool Model::shutDown(bool withTrayIcon)
{
    // Stopped before the window came up: nothing starts any more.
    cancelStartUpWork();
    stopFetches();
    bool threadsEnded = true;
    if (m_connectDisconnectThread) {
        m_connectDisconnectThread->finalize();
        threadsEnded = !m_connectDisconnectThread->isRunning();
    }
    if (m_trayIcon && withTrayIcon)
        m_trayIcon->setVisible(false);
    if (m_refreshTimer.isActive()) {
        m_refreshTimer.stop();
        ASSERT_CONNECT(disconnect(&m_refreshTimer, &QTimer::timeout, this, &Model::refreshTimerEvent));
    }
    threadsEnded = stopThreads() && threadsEnded;

    // A job still running after the wait keeps its watcher: deleting it
    // under a running job is not allowed, and the job itself ends on its own.
    auto release = [&threadsEnded](auto*& watcher, const char* name, int maxWaitMs = kFetchJobStopWaitMs) {
        if (!watcher)
            return;
        if (waitForWatcher(watcher, maxWaitMs)) {
            delete watcher;
        } else {
            qCritical().noquote() << "Model::stop" << name << "still running; left behind";
            threadsEnded = false;
        }
        watcher = nullptr;
    };
    release(m_newsFetch.watcher(), "news fetch");
    release(m_externalIpFetch.watcher(), "external address fetch");
    release(m_v2RayLocationsFetch.watcher(), "proxy list fetch");
    release(m_killSwitchStatusWatcher, "kill-switch status query", kKillSwitchStatusStopWaitMs);
    return threadsEnded;
}

// Exceptions are logged here, so the timer keeps firing after a failed refresh.
void Model::refreshTimerEvent()
{
    try {
        qInfo().noquote() << Q_FUNC_INFO;
        getLocations().startSilent();
        updateNews();
        updateV2RayLocations();
        updateV2RayProxyEnabled();
    }
    ALOG_CATCHALL("Model::refreshTimerEvent")
}

void Model::refreshDebugTimerEvent()
{
    // The counter is shared by every model in the process. Example: at n = 12 all three branches
    // run, a refresh, a connect or disconnect, and a skin toggle, while at n = 4 only the skin
    // toggles.
    static int counter = 0;
    const int n = ++counter;

    if (n % 6 == 0) {
        qInfo().noquote() << "LOAD TEST: refreshTimerEvent";
        refreshTimerEvent();
    }
    if (n % 12 == 0) {
        try {
            qInfo().noquote() << "LOAD TEST: vpnConnectDisconnect";
            vpnConnectDisconnect();
        }
        ALOG_CATCHALL("Model::refreshDebugTimerEvent 1")
    }
    if (n % 4 == 0) {
        try {
            qInfo().noquote() << "LOAD TEST: change SkinType";
            setSkinType(m_skinType == Constants::SkinType_standart ? Constants::SkinType_standart_light
                                                                   : Constants::SkinType_standart);
        }
        ALOG_CATCHALL("Model::refreshDebugTimerEvent 2")
    }

    // These steps run on every tick: the tray menu is rebuilt and one of five pages is shown.
    qInfo().noquote() << "LOAD TEST: initConnectionsMenu";
    if (m_trayIcon)
        m_trayIcon->initConnectionsMenu();

    qInfo().noquote() << "LOAD TEST: select random page";
    switch (randomBetween(1, 5)) {
    case 1:
        emit goPreferencesPage();
        break;
    case 2:
        emit goConnectPage();
        break;
    case 3:
        emit goSelectLocation();
        break;
    case 4:
        emit goSelectProtocol();
        break;
    default:
        emit goSelectPort();
        break;
    }

    qInfo().noquote() << "LOAD TEST: select random location";
    // When there is no valid location, randomElem gives a null pointer and nothing is selected.
    if (const Location::Ptr location = m_validLocations.randomElem())
        userSelectLocationById(location->code(), false);
}

// WA_DeleteOnClose frees the box when it is closed, so nothing here keeps it.
void Model::updateAvailableClicked()
{
    // Nothing waits for the answer: modal, but without a loop of its own, so
    // the user's commands from the tray act while it is open.
    auto* box = new QMessageBox(
        QMessageBox::Information, tr("VPN app update"),
        QStringLiteral("A new version is available. <a href=\"") + URL_CHANGELOG
            + QStringLiteral("\">See changelog</a><br> Download and install it from our website."),
        QMessageBox::Close, messageParent());
    box->setDefaultButton(QMessageBox::NoButton);
    box->setAttribute(Qt::WA_DeleteOnClose);
    makeModalToMainWindow(box);
    box->show();
}

void Model::setAppNewVersion(QString appNewVersion)
{
    // The change signal is sent only for a different version text.
    if (m_appNewVersion == appNewVersion)
        return;
    m_appNewVersion = appNewVersion;
    emit appNewVersionChanged(m_appNewVersion);
}

void Model::dlog(QString text)
{
    // The text is logged unquoted and prefixed with this function's signature.
    qInfo().noquote() << Q_FUNC_INFO << text;
}
