// Window, display, single-instance server, QML helpers, web links and tray demands.
#include "model/model.h"

#include "checknewversion.h"
#include "getservers.h"
#include "log.h"
#include "model/windowhelpers.h"
#include "settings.h"
#include "singlestartman.h"
#include "systemhelper.h"
#include "util/nestedwait.h"
#include "util/scenegraphreport.h"
#include "utils.h"

#include <QApplication>
#include <QDataStream>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <cmath>
#include <string>

namespace {

// Most bytes of the log file that getLogText reads. A longer file shows only its last bytes, after
// a note of how many kilobytes were left out.
constexpr qint64 kLogTextLimit = 204800;
// Delay between the QML scene completing and checkVpnInstalled running.
constexpr int kSceneCheckDelayMs = 1000;
// How long a second start waits to reach the running instance.
constexpr int kBringToFrontWaitMs = 3000;
// Text that the single-instance server frames into every answer. activateRunningInstance compares
// what it reads against it to tell that the listener is one of this program's instances.
const char kIpcAnswer[] = "I'm hear";

// A DPI is usable only when it is a number between 5 and 10000. NaN fails, and it is what
// recalcDisplay starts with when there is no primary screen, so callers fall back to a default.
bool dpiUsable(qreal dpi)
{
    return !std::isnan(dpi) && dpi >= 5 && dpi <= 10000;
}

// Connects for at most one second and aborts at once, so the listener sees only a connection that
// closes. A running instance's ipcServerNewConnection treats any connection as a request, so this
// probe also brings that instance's window up.
bool someoneListens(const QString& serverName)
{
    QLocalSocket probe;
    probe.connectToServer(serverName, QIODevice::ReadWrite);
    const bool connected = probe.waitForConnected(1000);
    probe.abort();
    return connected;
}

// TolerantMode lets addresses with small faults still parse. The result of openUrl is not checked.
void openWebPage(const QString& address)
{
    QDesktopServices::openUrl(QUrl(address, QUrl::TolerantMode));
}

} // namespace

// Returns the physical DPI divided by the logical DPI. An unusable logical value becomes 96, and
// an unusable physical value takes the logical one, which gives 1.0. Example: 96 and 144 give 1.5;
// 96 and NaN give 96/96 = 1.
double displayScaleFactor(qreal logicalDpi, qreal physicalDpi)
{
    const qreal logical = dpiUsable(logicalDpi) ? logicalDpi : 96;
    const qreal physical = dpiUsable(physicalDpi) ? physicalDpi : logical;
    return physical / logical;
}

// Shows at most two units and drops the smaller ones. Example: 3725 s gives 62 minutes and 1 hour,
// so "1h:2m"; 90061 s gives 25 hours, so "1d:1h". A negative count falls into the first branch,
// e.g. "-5s".
QString elapsedTimeText(qint64 seconds)
{
    if (seconds <= 59)
        return QStringLiteral("%1s").arg(seconds);
    const qint64 minutes = seconds / 60;
    if (minutes <= 59)
        return QStringLiteral("%1m:%2s").arg(minutes).arg(seconds % 60);
    const qint64 hours = minutes / 60;
    if (hours <= 23)
        return QStringLiteral("%1h:%2m").arg(hours).arg(minutes % 60);
    return QStringLiteral("%1d:%2h").arg(hours / 24).arg(hours % 24);
}

// Writes a quint16 length and then the QString, both in the Qt_4_0 stream format that the readers
// also set. The length is written first as 0 and patched by seeking back, so it counts only the
// bytes after the two-byte prefix.
QByteArray ipcAnswerFrame()
{
    QByteArray block;
    QDataStream out(&block, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_0);
    out << quint16(0);
    out << QString::fromLatin1(kIpcAnswer);
    out.device()->seek(0);
    out << quint16(block.size() - int(sizeof(quint16)));
    return block;
}

// The connection alone makes a running instance's server raise its window. This function then
// waits up to timeoutMs in total for the framed answer. It returns true only when the text
// matches, and false on an empty path, no connection, a server of another user, a timeout or a
// different text.
bool activateRunningInstance(int timeoutMs)
{
    // An empty path means no server can exist for this user; startIpcServer refuses to listen in
    // the same case.
    const QString path = SingleStartMan::ipcServerPath();
    if (path.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(path, QIODevice::ReadWrite);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // Only a server of this same user is asked.
    if (!SingleStartMan::trustedServer(socket, path)) {
        qWarning().noquote() << Q_FUNC_INFO << "not this user's server: " << path;
        socket.abort();
        return false;
    }
    // The connection itself is the request; the answer tells that the peer
    // is one of ours.
    QDataStream in(&socket);
    in.setVersion(QDataStream::Qt_4_0);
    // The clock bounds the whole exchange, not each read. Every wait below gets only what is left
    // of timeoutMs.
    QElapsedTimer clock;
    clock.start();
    quint16 blockSize = 0;
    while (true) {
        if (blockSize == 0 && socket.bytesAvailable() >= qint64(sizeof(quint16)))
            in >> blockSize;
        // Decodes the string only once the whole announced block is buffered, so a partly received
        // QString is never read.
        if (blockSize != 0 && socket.bytesAvailable() >= blockSize) {
            QString text;
            in >> text;
            socket.abort();
            return text == QLatin1String(kIpcAnswer);
        }
        // Example: with timeoutMs 3000 and 2200 ms gone, the next wait gets 800 ms. At zero, or
        // when a wait fails, the socket is dropped and false returned.
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || !socket.waitForReadyRead(int(left))) {
            socket.abort();
            return false;
        }
    }
}

// The result is ignored. Callers that need to know whether a running instance answered call
// activateRunningInstance themselves.
void bringRunningApplicationToFront()
{
    activateRunningInstance(kBringToFrontWaitMs);
}

// ----------------------------------------------------------------- plain property setters

void Model::setVisualConnectionState(Constants::ConnectState visualConnectionState)
{
    // While a location change is under way, a Disconnected state is kept from the window.
    // resetChangingLocationFlag clears the flag and then shows the engine's real state.
    if (visualConnectionState == Constants::ConnectState_Disconnected && m_changingLocationFlag)
        return;
    // Like every setter below, this emits its change signal only on a real change, so QML bindings
    // do not re-run for equal writes.
    if (m_visualConnectionState == visualConnectionState)
        return;
    m_visualConnectionState = visualConnectionState;
    emit visualConnectionStateChanged(m_visualConnectionState);
}

void Model::setUserChangeSkin(bool userChangeSkin)
{
    if (m_userChangeSkin == userChangeSkin)
        return;
    m_userChangeSkin = userChangeSkin;
    emit userChangeSkinChanged(m_userChangeSkin);
}

void Model::setLocationsReceived(bool locationsReceived)
{
    if (m_locationsReceived == locationsReceived)
        return;
    m_locationsReceived = locationsReceived;
    emit locationsReceivedChanged(m_locationsReceived);
}

void Model::setExternalCountry(QString externalCountry)
{
    if (m_externalCountry == externalCountry)
        return;
    m_externalCountry = externalCountry;
    emit externalCountryChanged(m_externalCountry);
}

void Model::setExternalIP(QString externalIP)
{
    if (m_externalIP == externalIP)
        return;
    m_externalIP = externalIP;
    emit externalIPChanged(m_externalIP);
}

void Model::setAppVersion(QString appVersion)
{
    if (m_appVersion == appVersion)
        return;
    m_appVersion = appVersion;
    emit appVersionChanged(m_appVersion);
}

void Model::setKDpi(double kDpi)
{
    // qFuzzyCompare treats nearly equal factors as equal, so a recalculation that differs only by
    // rounding emits nothing.
    if (qFuzzyCompare(m_kDpi, kDpi))
        return;
    m_kDpi = kDpi;
    emit kDpiChanged(m_kDpi);
}

void Model::setNewsAttentionCounter(int newsAttentionCounter)
{
    if (m_newsAttentionCounter == newsAttentionCounter)
        return;
    m_newsAttentionCounter = newsAttentionCounter;
    emit newsAttentionCounterChanged(m_newsAttentionCounter);
}

void Model::setChangingLocationFlag(bool changingLocationFlag)
{
    if (m_changingLocationFlag == changingLocationFlag)
        return;
    m_changingLocationFlag = changingLocationFlag;
    emit changingLocationFlagChanged(m_changingLocationFlag);
}

void Model::setConnectLocation(Location::Ptr connectLocation)
{
    if (m_connectLocation == connectLocation)
        return;
    m_connectLocation = connectLocation;
    emit connectLocationChanged(m_connectLocation);
}

void Model::setIsRestoreGwAvailable(bool isRestoreGwAvailable)
{
    // Counts every call, including those that change nothing or whose value is overridden just
    // below.
    ++m_restoreGwAvailableSets;
    // The kill switch of another running client's session is that client's
    // to lift.
    if (isRestoreGwAvailable && QOpenVPN2::anotherClientsSession())
        isRestoreGwAvailable = false;
    if (m_isRestoreGwAvailable == isRestoreGwAvailable)
        return;
    m_isRestoreGwAvailable = isRestoreGwAvailable;
    emit isRestoreGwAvailableChanged(m_isRestoreGwAvailable);
}

void Model::setIsRestoreGwFormConfigAvailable(bool isRestoreGwFormConfigAvailable)
{
    if (m_isRestoreGwFormConfigAvailable == isRestoreGwFormConfigAvailable)
        return;
    m_isRestoreGwFormConfigAvailable = isRestoreGwFormConfigAvailable;
    emit isRestoreGwFormConfigAvailableChanged(m_isRestoreGwFormConfigAvailable);
}

void Model::setIsRestoreDNSAvailable(bool isRestoreDNSAvailable)
{
    if (m_isRestoreDNSAvailable == isRestoreDNSAvailable)
        return;
    m_isRestoreDNSAvailable = isRestoreDNSAvailable;
    emit isRestoreDNSAvailableChanged(m_isRestoreDNSAvailable);
}

void Model::setIsDebugBtnAvailable(bool isDebugBtnAvailable)
{
    if (m_isDebugBtnAvailable == isDebugBtnAvailable)
        return;
    m_isDebugBtnAvailable = isDebugBtnAvailable;
    emit isDebugBtnAvailableChanged(m_isDebugBtnAvailable);
}

void Model::setIsDebugLoadTest(bool isDebugLoadTest)
{
    if (m_isDebugLoadTest == isDebugLoadTest)
        return;
    m_isDebugLoadTest = isDebugLoadTest;
    emit isDebugLoadTestChanged(m_isDebugLoadTest);
}

void Model::setGetLocationsState(QString getLocationsState)
{
    if (m_getLocationsState == getLocationsState)
        return;
    m_getLocationsState = getLocationsState;
    emit getLocationsStateChanged(m_getLocationsState);
}

void Model::setConnectedTime(QDateTime connectedTime)
{
    if (m_connectedTime == connectedTime)
        return;
    m_connectedTime = connectedTime;
    // Keeps a monotonic clock plus the offset between the connected time and now.
    // getElapsedTimeString then counts on even if the wall clock is changed. Example: connected 90
    // s ago gives an offset of 90000 ms; 10 s later it shows 100 s.
    if (m_connectedTime.isValid()) {
        m_connectedClock.start();
        m_connectedClockOffsetMs = m_connectedTime.msecsTo(QDateTime::currentDateTime());
    } else {
        // With an invalid time the clock is stopped, and getElapsedTimeString falls back to the
        // wall-clock difference.
        m_connectedClock.invalidate();
    }
    emit connectedTimeChanged(m_connectedTime);
}

void Model::setQmlApplicationEngine(QQmlApplicationEngine* qmlApplicationEngine)
{
    if (m_qmlApplicationEngine == qmlApplicationEngine)
        return;
    m_qmlApplicationEngine = qmlApplicationEngine;
    emit applicationEngineChanged(m_qmlApplicationEngine);
}

void Model::setV2RayAvailable(bool v2RayAvailable)
{
    // Logs every call, including calls that leave the value unchanged.
    qDebug().noquote() << "setV2RayAvailable:" << v2RayAvailable;
    if (m_v2RayAvailable == v2RayAvailable)
        return;
    m_v2RayAvailable = v2RayAvailable;
    emit v2RayAvailableChanged(m_v2RayAvailable);
}

void Model::setV2RayProxyEnabled(bool v2RayProxyEnabled)
{
    if (m_v2RayProxyEnabled == v2RayProxyEnabled)
        return;
    m_v2RayProxyEnabled = v2RayProxyEnabled;
    emit v2RayProxyEnabledChanged(m_v2RayProxyEnabled);
}

void Model::showToast(QString msg, QString details)
{
    emit qmlShowToast(msg, details);
}

void Model::manualTroubleshootingAndFixingClicked()
{
    emit showHelp();
}

void Model::resetChangingLocationFlag()
{
    // The flag is cleared first, so the Disconnected state that showEngineState may set is no
    // longer held back by setVisualConnectionState.
    setChangingLocationFlag(false);
    askExternalIpIfSkipped();
    // The Disconnected the change kept from the window may be the state the
    // engine stays in: a change that ends without a connect says so.
    showEngineState();
}

// Returns true only on Ok. A box closed by a later command also counts as Cancel, so a withdrawn
// question reads as "no".
bool Model::confirm(const QString& text)
{
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(message_title), text,
                    QMessageBox::Ok | QMessageBox::Cancel, messageParent());
    return askAndWait(box, QMessageBox::Cancel) != QMessageBox::Cancel;
}

// Runs the box in its own nested event loop and returns its result. When the command gate has
// already cut the running command short, it shows nothing and returns the cancelled value.
int Model::askAndWait(QMessageBox& box, int cancelled)
{
    // Taken over before it was asked: not asked at all.
    if (m_commands.cutShort())
        return cancelled;
    // Both connections have the box as their context, so they end with the box when this returns.
    // A later command closes the box with the cancelled result.
    ASSERT_CONNECT(connect(&m_commands, &CommandGate::runningCutShort, &box, [&box, cancelled] {
        qInfo().noquote() << "question" << box.text() << "cancelled: a later command takes over";
        box.done(cancelled);
    }));
    // A command held while this question is open raises the box again, so the user sees the
    // question that blocks it.
    ASSERT_CONNECT(connect(&m_commands, &CommandGate::commandHeld, &box, [&box] {
        box.raise();
        box.activateWindow();
    }));
    makeModalToMainWindow(&box);
    // Lives exactly as long as the nested exec() loop below.
    const NestedWait wait;
    return box.exec();
}

void Model::makeModalToMainWindow(QWidget* dialog)
{
    // Left application-modal (exec()'s default), a box would also block the
    // tray icon's own window, where the desktop's tray embeds it: the icon
    // would open no menu.
    dialog->setWindowModality(Qt::WindowModal);
    // The client's own window only, never a menu or another box.
    QWindow* window = qobject_cast<QQuickWindow*>(mainWindow());
    if (!window)
        return;
    // createWinId makes the platform window exist now, so windowHandle() is not null and the
    // transient parent is set before exec() shows the box.
    dialog->createWinId();
    if (QWindow* handle = dialog->windowHandle())
        handle->setTransientParent(window);
}

// ----------------------------------------------------------------- window

QWindow* Model::mainWindow()
{
    // Prefers the top-level window named mainWindow, then the first top-level window, then the
    // first window of any kind. Returns null when there is none or when the lookup throws.
    try {
        const QWindowList topLevel = QGuiApplication::topLevelWindows();
        for (QWindow* window : topLevel) {
            if (window->objectName() == QLatin1String("mainWindow"))
                return window;
        }
        if (!topLevel.isEmpty())
            return topLevel.first();
        const QWindowList all = QGuiApplication::allWindows();
        if (!all.isEmpty())
            return all.first();
    }
    ALOG_CATCHALL("Model::mainWindow")
    return nullptr;
}

QWidget* Model::mainWidget()
{
    // allWidgets also lists child widgets, so the first one need not be a top-level window.
    // Returns null when no widget exists.
    const QWidgetList widgets = QApplication::allWidgets();
    return widgets.isEmpty() ? nullptr : widgets.first();
}

void Model::activateMainWindow()
{
    try {
        qInfo().noquote() << Q_FUNC_INFO;
        // show, raise and requestActivate in this order bring up a hidden or minimized window. The
        // visibility is logged before and after, so the log shows whether it changed.
        if (QWindow* window = mainWindow()) {
            qInfo().noquote() << "Current visibility:" << window->visibility();
            window->show();
            window->raise();
            window->requestActivate();
            window->requestUpdate();
            qInfo().noquote() << "Current visibility:" << window->visibility();
        } else {
            qWarning().noquote() << "mainWindow() == null";
        }

        // Lists every window with its class and object name, so the log shows which window
        // mainWindow() picked.
        const auto listWindows = [](const QWindowList& windows) {
            for (QWindow* window : windows) {
                qInfo().noquote() << "window: " << window << window->metaObject()->className() << " / "
                                  << window->objectName();
            }
        };
        qInfo().noquote() << "====================ALL APP Windows===============";
        listWindows(QGuiApplication::allWindows());
        qInfo().noquote() << "====================TOP LEVEL APP WINDOWS===============";
        listWindows(QGuiApplication::topLevelWindows());
    }
    ALOG_CATCHALL("Model::activateMainWindow")
}

void Model::minimizeMainWindow()
{
    try {
        qInfo().noquote() << Q_FUNC_INFO;
        QWindow* window = mainWindow();
        if (!window) {
            qDebug().noquote() << "window == null";
            return;
        }
        qInfo().noquote() << "Current visibility:" << window->visibility();
        // Asks for minimizing only when the window is not minimized already.
        if (window->visibility() != QWindow::Minimized)
            window->showMinimized();
    }
    ALOG_CATCHALL("Model::minimizeMainWindow")
}

void Model::hideMainWindow()
{
    try {
        qDebug().noquote() << "hide main window";
        QWindow* window = mainWindow();
        if (!window) {
            qDebug().noquote() << "window == null";
            return;
        }
        qInfo().noquote() << "Current visibility:" << window->visibility();
        window->hide();
        window->setVisibility(QWindow::Hidden);
        qInfo().noquote() << "Current visibility:" << window->visibility();
    }
    ALOG_CATCHALL("Model::hideMainWindow")
}

void Model::minimizeClicked()
{
    try {
        minimizeMainWindow();
    }
    ALOG_CATCHALL("Model::minimizeClicked")
}

void Model::onMainWindowMinimized()
{
    qDebug().noquote() << "main window minimized";
}

// Returns whether the window may close. With the minimize-on-close option and a visible window,
// closing is refused and minimizing is queued for after this handler. Otherwise an exit is
// submitted, and the result is true only if it ran and was confirmed within this call.
bool Model::onMainWindowClosing()
{
    try {
        qDebug().noquote() << Q_FUNC_INFO << "begin";
        QWindow* window = mainWindow();
        // A window already minimized or hidden closes even with the option set, since minimizing
        // it again would change nothing.
        const bool hidden = window
            && (window->visibility() == QWindow::Minimized || window->visibility() == QWindow::Hidden);
        if (!hidden && m_optionMinimizeOnClose->value()) {
            QTimer::singleShot(0, this, &Model::minimizeClicked);
            return false;
        }
        // Runs at once when nothing is under way. Otherwise what is under way
        // gives up its waits, and the window stays until the exit's turn.
        m_exitConfirmed = false;
        exitWhenPossible(false);
        qDebug().noquote() << Q_FUNC_INFO << "end";
        return m_exitConfirmed;
    }
    // After an exception the window is allowed to close.
    ALOG_CATCHALL("Model::onMainWindowClosing")
    return true;
}

// The window and the tray both exit through here. fromTray decides whether the tray icon is hidden
// while the questions are open, and it names the source in the command's label.
void Model::exitWhenPossible(bool fromTray)
{
    // The latest request wins: a command under way gives up its waits. What
    // was held stays held: it runs after a cancelled exit, and a confirmed
    // one drops it.
    submitCommand(
        UserCommand::Exit, [this, fromTray] { exitIfConfirmed(fromTray); },
        fromTray ? QStringLiteral("the tray") : QStringLiteral("the window"));
}

// Returns false when the user cancelled or beforClosing failed, and true once the quit has been
// started.
bool Model::exitIfConfirmed(bool fromTray)
{
    // Noted before hiding, so only an icon that was shown comes back after a cancel.
    const bool iconShown = fromTray && m_trayIcon && m_trayIcon->isVisible();
    if (fromTray && m_trayIcon)
        m_trayIcon->hide();
    if (!beforClosing()) {
        if (iconShown)
            m_trayIcon->show(); // the user stays: so does the icon
        return false;
    }
    quitConfirmed();
    return true;
}

// m_exitConfirmed is the value onMainWindowClosing returns. Closing the gate also keeps any
// command submitted after this point from running.
void Model::quitConfirmed()
{
    // What is held is dropped, and nothing submitted from now on runs.
    m_exitConfirmed = true;
    m_commands.close();
    QApplication::quit();
}

// Quits with no questions. Unlike quitConfirmed, it leaves m_exitConfirmed as it is.
void Model::quitNow()
{
    qInfo().noquote() << Q_FUNC_INFO;
    // Whatever runs gives up its waits, nothing held starts, and the loops
    // that wait end: the quit's own work follows once the stack has unwound.
    m_commands.close();
    QCoreApplication::quit();
}

// Returns true once the user has agreed, or nothing needed asking, and the disconnect has been
// started. Returns false on a cancel or an exception.
bool Model::beforClosing()
{
    try {
        const bool quitOnLastWindowClosed = QGuiApplication::quitOnLastWindowClosed();
        // Forced on so that closing the window ends the program once it is confirmed. Only a
        // cancel puts the earlier value back.
        QGuiApplication::setQuitOnLastWindowClosed(true);
        // A cancelled exit goes on running as before: closing the window
        // later must not end the program past these questions.
        auto cancelled = [quitOnLastWindowClosed] {
            QGuiApplication::setQuitOnLastWindowClosed(quitOnLastWindowClosed);
            return false;
        };
        // Connected, Connecting, or Disconnected with the engine still busy asks about the
        // disconnect. Disconnected with this client's kill switch on asks about lifting it. Any
        // other state quits without a question.
        const Constants::ConnectState state = connectionState();
        // A connect asked for but not taken up yet counts as Connecting.
        if (state == Constants::ConnectState_Connected || state == Constants::ConnectState_Connecting
            || (state == Constants::ConnectState_Disconnected && !engineIdle())) {
            activateMainWindow();
            if (!confirm(tr("Closing will disconnect your VPN")))
                return cancelled();
        } else if (state == Constants::ConnectState_Disconnected && m_optionGatewayRemoval->value()
                   && !QOpenVPN2::anotherClientsSession() && SystemHelper::instance().isDefaultRouteRemoved(false)) {
            // Asked where the quit lifts it (aboutToQuit).
            if (!confirm(tr("Kill switch will be disabled on exit")))
                return cancelled();
        }
        // The order is kept: external IP update, then disconnect, then the beforeAppClose signal
        // to the QML side.
        updateExternalIp(true);
        doDisconnect(true);
        emit beforeAppClose();
        return true;
    }
    ALOG_CATCHALL("Model::beforClosing")
    return false;
}

// Goes through the same command gate as the other exits. Unlike beforClosing, it asks the
// disconnect question whatever the connection state.
void Model::onClose()
{
    submitCommand(
        UserCommand::Exit, [this] { closeIfConfirmed(); }, QStringLiteral("the window's close"));
}

void Model::closeIfConfirmed()
{
    try {
        qDebug().noquote() << "MainViewWindow::onClose";
        if (confirm(tr("Closing will disconnect your VPN")))
            quitConfirmed();
    }
    ALOG_CATCHALL("Model::onClose")
}

void Model::sceneCompleted()
{
    qDebug().noquote() << Q_FUNC_INFO;
    // Queued rather than run at once, so the check comes after the scene has been shown.
    QTimer::singleShot(kSceneCheckDelayMs, this, &Model::checkVpnInstalled);
}

void Model::releaseStartUpWorkAtFirstFrame(QWindow* window)
{
    auto* quickWindow = qobject_cast<QQuickWindow*>(window);
    // Does nothing for a window that is not a QQuickWindow, or once the start-up work has been
    // released.
    if (!quickWindow || m_startUpWorkReleased)
        return;
    // frameSwapped comes on the render thread: queued to this one.
    m_firstFrameConnection = connect(quickWindow, &QQuickWindow::frameSwapped, this, &Model::releaseStartUpWork,
                                     Qt::QueuedConnection);
}

// Connects the first-frame report and the start-up release to the main window. It then installs
// this object as both a window and a native event filter; removeEventsFilters undoes the two
// filters.
void Model::installEventsFilters()
{
    try {
        reportFirstFrame(qobject_cast<QQuickWindow*>(mainWindow()));
        releaseStartUpWorkAtFirstFrame(mainWindow());
        if (QWindow* window = mainWindow())
            window->installEventFilter(this);
        if (QCoreApplication* app = QCoreApplication::instance())
            app->installNativeEventFilter(this);
    }
    ALOG_CATCHALL("Model::installEventsFilters")
}

void Model::removeEventsFilters()
{
    try {
        if (QWindow* window = mainWindow())
            window->removeEventFilter(this);
        if (QCoreApplication* app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
    }
    ALOG_CATCHALL("Model::removeEventsFilters")
}

// Lets every event through unchanged.
bool Model::eventFilter(QObject* watched, QEvent* event)
{
    Q_UNUSED(watched)
    Q_UNUSED(event)
    return false;
}

// Lets every native event through unchanged; the result is never written.
bool Model::nativeEventFilter(const QByteArray& eventType, void* message, long* result)
{
    Q_UNUSED(eventType)
    Q_UNUSED(message)
    Q_UNUSED(result)
    return false;
}

// ----------------------------------------------------------------- display

void Model::recalcDisplay()
{
    // Both DPIs start as NaN, so a missing screen takes the fallback path. The raw screen values
    // are logged for diagnosis.
    try {
        QScreen* screen = QGuiApplication::primaryScreen();
        qreal logical = std::nan("");
        qreal physical = std::nan("");
        if (screen) {
            qInfo().noquote() << "geometry: " << screen->geometry();
            qInfo().noquote() << "availableGeometry: " << screen->availableGeometry();
            qInfo().noquote() << "physicalDotsPerInch: " << screen->physicalDotsPerInch();
            qInfo().noquote() << "physicalSize: " << screen->physicalSize();
            qInfo().noquote() << "logicalDotsPerInch: " << screen->logicalDotsPerInch();
            qInfo().noquote() << "virtualGeometry: " << screen->virtualGeometry();
            qInfo().noquote() << "refreshRate: " << screen->refreshRate();
            qInfo().noquote() << "devicePixelRatio: " << screen->devicePixelRatio();
            logical = screen->logicalDotsPerInch();
            physical = screen->physicalDotsPerInch();
        }
        // Repeats displayScaleFactor's fallback only so that the log shows the values actually
        // used.
        const qreal logicalResult = dpiUsable(logical) ? logical : 96;
        const qreal physicalResult = dpiUsable(physical) ? physical : logicalResult;
        qInfo().noquote() << "logicalDotsPerInch result: " << logicalResult;
        qInfo().noquote() << "physicalDotsPerInch result: " << physicalResult;
        const double k = displayScaleFactor(logical, physical);
        qInfo().noquote() << "kDpi: " << k;
        setKDpi(k);
    }
    ALOG_CATCHALL("Model::recalcDisplay")
}

// Geometry, size, pixel-ratio and refresh-rate changes are only logged. Only the two DPI handlers
// below recalculate kDpi.
void Model::onGeometryChanged(const QRect& geometry)
{
    qDebug().noquote() << Q_FUNC_INFO << geometry;
}

void Model::onAvailableGeometryChanged(const QRect& geometry)
{
    qDebug().noquote() << Q_FUNC_INFO << geometry;
}

void Model::onDevicePixelRatioChanged(qreal dpi)
{
    qDebug().noquote() << Q_FUNC_INFO << dpi;
}

void Model::onPhysicalSizeChanged(const QSizeF& size)
{
    qDebug().noquote() << Q_FUNC_INFO << size;
}

void Model::onPhysicalDotsPerInchChanged(qreal dpi)
{
    try {
        qDebug().noquote() << Q_FUNC_INFO << dpi;
        recalcDisplay();
    }
    ALOG_CATCHALL("Model::onPhysicalDotsPerInchChanged")
}

void Model::onLogicalDotsPerInchChanged(qreal dpi)
{
    try {
        qDebug().noquote() << Q_FUNC_INFO << dpi;
        recalcDisplay();
    }
    ALOG_CATCHALL("Model::onLogicalDotsPerInchChanged")
}

void Model::onVirtualGeometryChanged(const QRect& rect)
{
    qDebug().noquote() << Q_FUNC_INFO << rect;
}

void Model::onRefreshRateChanged(qreal refreshRate)
{
    qDebug().noquote() << Q_FUNC_INFO << refreshRate;
}

// ----------------------------------------------------------------- single-instance server

bool Model::startIpcServer()
{
    // Returns true when already listening, which also keeps newConnection from being connected
    // twice. Otherwise returns whether listening started now.
    try {
        if (m_ipcServer.isListening())
            return true;
        // Per user, in the user's private directory; other users neither
        // reach it nor put a socket of theirs in its place.
        const QString name = SingleStartMan::ipcServerPath();
        if (name.isEmpty()) {
            qCritical().noquote() << IPC_SERVER_NAME << "not started (no private directory)";
            return false;
        }
        qDebug().noquote() << Q_FUNC_INFO << "socketOptions: " << m_ipcServer.socketOptions();
        // UserAccessOption limits access to the socket to the user who owns the process.
        m_ipcServer.setSocketOptions(QLocalServer::UserAccessOption);
        qDebug().noquote() << Q_FUNC_INFO << "socketOptions: " << m_ipcServer.socketOptions();
        // Listening replaces whatever socket file has the name, a running
        // instance's too: that one keeps it.
        const bool taken = someoneListens(name);
        // The stale file is removed and listening retried only when no one answered the probe and
        // listen failed with AddressInUseError. A name in use is left alone and logged as "(in
        // use)".
        if (!taken && !m_ipcServer.listen(name) && m_ipcServer.serverError() == QAbstractSocket::AddressInUseError) {
            // A socket file left by an instance that ended without closing it.
            qDebug().noquote() << Q_FUNC_INFO << "removing a stale socket of " << name;
            QLocalServer::removeServer(name);
            m_ipcServer.listen(name);
        }
        if (!m_ipcServer.isListening()) {
            qCritical().noquote() << name << "not started"
                                  << (taken ? QStringLiteral("(in use)") : m_ipcServer.errorString());
            return false;
        }
        // Connected only after listening succeeds. A failed connect is logged but still returns
        // true.
        if (!connect(&m_ipcServer, &QLocalServer::newConnection, this, &Model::ipcServerNewConnection))
            qCritical().noquote() << "can't take signal ipcServer.newConnection()";
        return true;
    }
    ALOG_CATCHALL("Model::startIpcServer")
    return false;
}

// Every connection is taken as a request to come forward: the window is raised once, and then each
// pending client gets the same answer frame.
void Model::ipcServerNewConnection()
{
    try {
        qDebug().noquote() << Q_FUNC_INFO;
        activateMainWindow();
        const QByteArray frame = ipcAnswerFrame();
        // Every waiting client gets its answer, not only the first.
        while (QLocalSocket* client = m_ipcServer.nextPendingConnection()) {
            // Each client deletes itself once it is disconnected. disconnectFromServer lets
            // pending written data go out first, so the answer still reaches the client.
            if (!connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater))
                qWarning().noquote() << "not connected to signal";
            client->write(frame);
            client->flush();
            client->disconnectFromServer();
        }
    }
    ALOG_CATCHALL("Model::ipcServerNewConnection")
}

// A debug check: drops any earlier test connection, resets the read state and connects again. The
// answer arrives in ipcClientRead.
void Model::ipcConnectionTest()
{
    try {
        m_ipcSocketBlockSize = 0;
        m_ipcSocket.abort();
        m_ipcSocket.connectToServer(SingleStartMan::ipcServerPath(), QIODevice::ReadWrite);
        // The debug page may run the test any number of times: one
        // connection of each kind.
        disconnect(&m_ipcSocket, nullptr, this, nullptr);
        // The disconnect just above removes all earlier connections from m_ipcSocket to this
        // object, so these two exist exactly once however often the test runs.
        ASSERT_CONNECT(connect(&m_ipcSocket, &QLocalSocket::readyRead, this, &Model::ipcClientRead));
        ASSERT_CONNECT(connect(&m_ipcSocket, &QLocalSocket::errorOccurred, this, &Model::ipcClientError));
    }
    ALOG_CATCHALL("Model::ipcConnectionTest")
}

// Reads the two-byte length once and keeps it in m_ipcSocketBlockSize, where it serves only as a
// sign that the prefix was read. Any later bytes are then decoded as the string and logged.
void Model::ipcClientRead()
{
    try {
        QDataStream in(&m_ipcSocket);
        in.setVersion(QDataStream::Qt_4_0);
        if (m_ipcSocketBlockSize == 0) {
            if (m_ipcSocket.bytesAvailable() < qint64(sizeof(quint16)))
                return;
            in >> m_ipcSocketBlockSize;
        }
        // Returns with nothing more when only the prefix has arrived, and the next readyRead
        // continues from there.
        if (in.atEnd())
            return;
        QString text;
        in >> text;
        qDebug().noquote() << Q_FUNC_INFO << logSafe(text);
    }
    ALOG_CATCHALL("Model::ipcClientRead")
}

void Model::ipcClientError(QLocalSocket::LocalSocketError socketError)
{
    qCritical().noquote() << Q_FUNC_INFO << socketError;
}

// ----------------------------------------------------------------- QML helpers

QString Model::newsDateString(const QDate& date)
{
    // Two-digit day, full month name and four-digit year.
    return date.toString(QStringLiteral("dd MMMM yyyy"));
}

// Queued to m_webLinks rather than opened here. Failures come back as a toast, not as a return
// value.
void Model::linkAktivated(const QString& url)
{
    qDebug().noquote() << Q_FUNC_INFO << logSafe(url);
    // The link script is waited for with events flowing: not under the QML
    // handler that asked, whose item a list refresh or a closed window may
    // delete in that wait. A failure comes back as a toast.
    m_webLinks.openLater(url);
}

// url is ignored: the result is colored text only, not a clickable link.
QString Model::makeTextLink(const QString& url, const QString& text, const QString& color)
{
    Q_UNUSED(url)
    return QStringLiteral("<font color=\"") + color + QStringLiteral("\">") + text + QStringLiteral("</font>");
}

// An empty string means the name is accepted. Only leading or trailing whitespace is rejected; an
// empty value or inner spaces pass.
QString Model::checkUserName(QString value)
{
    if (value != value.trimmed())
        return tr("Username string include an empty character either in the beginning or at the end.");
    return QString();
}

QString Model::checkUserPassword(QString value)
{
    if (value != value.trimmed())
        return tr("Password string include an empty character either in the beginning or at the end.");
    return QString();
}

QString Model::getWindowsTroubleshootHelpText()
{
    // Read from the program's resources and decoded as Latin-1.
    QFile file(QStringLiteral(":/win/troubleshootHelpText.html"));
    // The error text itself is returned, so the caller shows it where the help would be.
    if (!file.open(QIODevice::ReadOnly)) {
        const QString text = QStringLiteral("could not open file for read");
        qDebug().noquote() << Q_FUNC_INFO << text;
        return text;
    }
    return QString::fromLatin1(file.readAll());
}

// Returns an empty string when the log cannot be opened or when reading throws.
QString Model::getLogText()
{
    try {
        QFile file(ALog::filePath());
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        const qint64 size = file.size();
        // Example: a 307200-byte log seeks to 102400 and reads 204800 bytes. It is then prefixed
        // with "Skip 100  Kb".
        const bool skipped = size > kLogTextLimit;
        if (skipped)
            file.seek(size - kLogTextLimit);
        // Decoded as Latin-1, so bytes outside that range show as other characters.
        QString text = QString::fromLatin1(file.read(kLogTextLimit));
        if (skipped)
            text.prepend(QStringLiteral("Skip %1  Kb\n\n").arg((size - kLogTextLimit) / 1024));
        return text;
    }
    ALOG_CATCHALL("Model::getLogText")
    return QString();
}

// Proposes connection_log.txt in the home directory and copies the log to the chosen file when the
// dialog finishes. The dialog deletes itself on close.
void Model::saveLog()
{
    try {
        // Proposed in the user's home directory: the working directory may be
        // anywhere (a source tree, "/").
        const QString proposed = QDir(QDir::homePath()).filePath(QStringLiteral("connection_log.txt"));
        // Nothing waits for the answer: modal, but without a loop of its own,
        // so the user's commands from the tray act while it is open.
        auto* dialog = new QFileDialog(nullptr, tr("Save Log"), proposed, tr("Text files (*.txt)"));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        makeModalToMainWindow(dialog);
        ASSERT_CONNECT(connect(dialog, &QFileDialog::finished, this, [dialog](int result) {
            const QStringList chosen = dialog->selectedFiles();
            // The target is empty when the user cancelled or chose nothing, and then nothing is
            // copied.
            const QString target = result == QDialog::Accepted && !chosen.isEmpty() ? chosen.first() : QString();
            try {
                QFile log(ALog::filePath());
                // Opened only to check that the log is readable, and closed again before the copy.
                if (!log.open(QIODevice::ReadOnly))
                    return;
                log.close();
                // The dialog has already asked before an existing file is
                // replaced; QFile::copy itself never overwrites.
                if (!target.isEmpty() && QFile::exists(target) && target != log.fileName())
                    QFile::remove(target);
                // Logs the attempt when there is no target or the copy fails. A successful copy
                // goes through makePrivate.
                if (target.isEmpty() || !log.copy(target))
                    qWarning().noquote() << "log file not saved" << target;
                else
                    makePrivate(target);
            }
            ALOG_CATCHALL("Model::saveLog::finished")
        }));
        dialog->show();
    }
    ALOG_CATCHALL("Model::saveLog")
}

// For the connected time, the monotonic clock plus the stored offset is used. Any other time uses
// the wall clock, and a future time gives negative seconds.
QString Model::getElapsedTimeString(const QDateTime& dt)
{
    // The window asks for its connected time.
    if (m_connectedClock.isValid() && dt == m_connectedTime)
        return elapsedTimeText((m_connectedClockOffsetMs + m_connectedClock.elapsed()) / 1000);
    return elapsedTimeText(dt.secsTo(QDateTime::currentDateTime()));
}

// Logs only the lengths of the stored and current credentials, then asks QML to show the log.
void Model::showLog()
{
    try {
        // Lengths only: the values never reach the log.
        const QString storedName = Settings::username().trimmed();
        const QString storedPassword = Settings::password().trimmed();
        qDebug().noquote() << "config u/p length: "
                           << QString::number(storedName.length()) + QStringLiteral(" / ")
                + QString::number(storedPassword.length());
        const QString currentName = m_username.trimmed();
        const QString currentPassword = m_userpassword.trimmed();
        // The trimmed stored values are compared with the untrimmed current ones. So current
        // values that differ only by surrounding whitespace are also logged, with their trimmed
        // lengths.
        if (storedName != m_username || storedPassword != m_userpassword) {
            qDebug().noquote() << "current u/p length: "
                               << QString::number(currentName.length()) + QStringLiteral(" / ")
                    + QString::number(currentPassword.length());
        }
        emit qmlShowLog();
    }
    ALOG_CATCHALL("Model::showLog")
}

void Model::resetPassword()
{
    linkAktivated(URL_RESETPASSWORD);
}

void Model::iPLeakCheck()
{
    linkAktivated(URL_IPLEACKCHECK);
}

// Restores DNS first. Only when asked does it then refresh the external IP, news, locations and
// V2Ray locations, which all depend on network lookups.
void Model::restoreDNSNic(bool updateExternalInfo)
{
    try {
        SystemHelper::instance().restoreDnsNic();
        if (updateExternalInfo) {
            updateExternalIp(false);
            updateNews();
            getLocations().updateLocations();
            updateV2RayLocations();
        }
    }
    ALOG_CATCHALL("Model::restoreDNSNic")
}

void Model::onNewVersion()
{
    try {
        qInfo().noquote() << "M14";
        setAppNewVersion(getUpdateManager().newVersion());
        updateAvailableClicked();
        qInfo().noquote() << "M14-1";
    }
    ALOG_CATCHALL("Model::onNewVersion")
}

void Model::onNewVersionDownloaded(QString fileName)
{
    try {
        qInfo().noquote() << "M16";
        UpdateManager::beginUpdateFromFile(fileName);
        qInfo().noquote() << "M17";
    }
    ALOG_CATCHALL("Model::onNewVersionDownloaded")
}

void Model::crash1()
{
    // No crash reporter is built in, so there is nothing to try out.
    qDebug().noquote() << "Can't crash on purpose. App build without crash handling.";
}

// Throws a std::string and catches it at once, which exercises ALOG_CATCHALL with a thrown value
// that is not a std::exception.
void Model::exception()
{
    try {
        throw std::string("Model::exception");
    }
    ALOG_CATCHALL("Model::exception")
}

// These handlers ignore their string argument; each one opens its own fixed address.
void Model::onNeedVPN(QString str)
{
    Q_UNUSED(str)
    openWebPage(URL_NEED_VPN);
}

void Model::onClientArea(QString str)
{
    Q_UNUSED(str)
    openWebPage(URL_CLIENT_AREA);
}

void Model::onWhatProtocolToUse(QString str)
{
    Q_UNUSED(str)
    openWebPage(URL_PROTOCOL);
}

void Model::onNodesStatus(QString str)
{
    Q_UNUSED(str)
    openWebPage(URL_STATUS);
}

void Model::onSupport(QString str)
{
    Q_UNUSED(str)
    openWebPage(URL_SUPPORT);
}

void Model::onLegal(QString str)
{
    Q_UNUSED(str)
    openWebPage(URL_LEGAL);
}

void Model::onRoadmap(QString str)
{
    Q_UNUSED(str)
    openWebPage(URL_ROADMAP);
}

void Model::onProtocol(QString str)
{
    Q_UNUSED(str)
    openWebPage(URL_PROTOCOL_USE);
}

// ----------------------------------------------------------------- tray demands

Connection* Model::sysIconDemands_connection()
{
    // The sysIconDemands_ methods answer the tray icon's requests by forwarding to the matching
    // Model members.
    return connection();
}

QString Model::sysIconDemands_title()
{
    return QString::fromLatin1(message_title);
}

const LocationModel* Model::sysIconDemands_validLocations()
{
    return validLocations();
}

const RegionModel* Model::sysIconDemands_regions()
{
    return regions();
}

void Model::sysIconDemands_onLocationSelected(Location::Ptr location)
{
    selectLocationWithConnect(location);
}

void Model::sysIconDemands_onOpen()
{
    activateMainWindow();
}

void Model::sysIconDemands_onClose()
{
    // The tray's exit goes through the same gate as the window's, with the tray icon hidden while
    // the questions are open.
    exitWhenPossible(true);
}

void Model::sysIconDemands_onDisconnect()
{
    // Submitted as a command, so a question still open gives way to it, as with exits.
    submitCommand(
        UserCommand::Disconnect, [this] { disconnectUnlessIdle(); }, QStringLiteral("the tray"));
}

void Model::sysIconDemands_onRestoreGw()
{
    restoreGw();
}

void Model::sysIconDemands_onKillSwitchMenu()
{
    submitCommand(UserCommand::TrayKillSwitch, [this] { toggleKillSwitchFromTray(); });
}

// With the default route removed, this deletes the static route to the current host and lifts the
// kill switch. When connected, it flips the gateway-removal option instead; in any other state it
// does nothing.
void Model::toggleKillSwitchFromTray()
{
    try {
        SystemHelper& system = SystemHelper::instance();
        if (system.isDefaultRouteRemoved(false)) {
            if (Connection* c = connection())
                system.staticRouteDelete(c->connectionHost());
            liftKillSwitch(true, true, true);
            // Run after the kill switch is lifted, so options that depend on it see the new state.
            updateDependedOptions();
        } else if (connectionState() == Constants::ConnectState_Connected) {
            // The option's reaction applies it, as the command after this.
            m_optionGatewayRemoval->setValue(!m_optionGatewayRemoval->value());
        }
    }
    ALOG_CATCHALL("Model::sysIconDemands_onKillSwitchMenu")
}

// The tray's resume request does nothing.
void Model::sysIconDemands_onResume()
{
}

QWindow* Model::sysIconDemands_window()
{
    return mainWindow();
}

QWidget* Model::sysIconDemands_widget()
{
    return mainWidget();
}

void Model::sysIconDemands_activateWindow()
{
    activateMainWindow();
}

const QList<Location::Ptr> Model::sysIconDemands_locationsForRegion(Region::Ptr region)
{
    // With no protocol selected, the list is empty.
    if (!m_selectedProtocol)
        return QList<Location::Ptr>();
    return m_locations.getFilteredList(m_selectedProtocol->locationType(), region);
}

bool Model::sysIconDemands_useColoredIcon()
{
    // When the option is not visible, the colored icon is used whatever value is stored.
    if (!m_optionMacUseColorIcons->visible())
        return true;
    return m_optionMacUseColorIcons->value();
}
