/*
 * Holds a connection's state and its options for the engine's thread and the GUI thread. The state
 * is a one-word atomic snapshot of the state and its error flag: setState writes it and emits
 * stateChanged with the old and new state. waitForState polls that snapshot until a state is
 * reached. Each option setter emits its own signal, but only when the value changes.
 * SetStateOnExit sets a chosen state when it leaves scope, and PlatformConnectionCustom keeps its
 * connect parameters before handing over to doConnect.
 */
#include "connect_state_object.h"

#include "log.h"
#include "util/nestedwait.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QThread>

// Read by the GUI thread while the engine's thread writes it.
static_assert(std::atomic<ConnectStateObject::StateSnapshot>::is_always_lock_free,
              "the state snapshot must be one lock-free word");

ConnectStateObject::ConnectStateObject(QObject* parent)
    : QObject(parent)
    , m_dnsFiltering(new DNSFiltering())
{
    // stateChanged reaches other threads as a queued signal.
    qRegisterMetaType<Constants::ConnectState>("Constants::ConnectState");
}

// The snapshot is stored before the signal, so a slot that calls connectState() already sees the
// new state. A repeat of the current state returns early: Connected with an error after Connected
// without one stores no error flag and emits nothing.
void ConnectStateObject::setState(Constants::ConnectState value, bool withError)
{
    const Constants::ConnectState old = connectState();
    if (old == value)
        return;
    StateSnapshot changed;
    changed.state = value;
    changed.withError = withError;
    m_state.store(changed);
    emit stateChanged(old, value, withError);
}

void ConnectStateObject::errorWithNewState(const QString& text, Constants::ConnectState newState)
{
    // The state is set before the error goes out, so error receivers see the new state; when it
    // already is newState, only error is emitted.
    setState(newState);
    emit error(text);
}

// Checks every 10 ms until the state is reached or maxWaitSeconds pass. It returns true when time
// ran out first, and false when the state was reached or an exception was caught. Seconds are
// whole: with 2 the wait stops at 2000 ms elapsed, since 1999 / 1000 is 1; with 0 it does not
// wait.
bool ConnectStateObject::waitForState(QThread* thread, Constants::ConnectState state, int maxWaitSeconds)
{
    try {
        const NestedWait wait;
        QElapsedTimer started;
        started.start();
        // Only the calling thread's own dispatcher may be driven from here.
        QAbstractEventDispatcher* dispatcher = (thread && thread == QThread::currentThread())
            ? thread->eventDispatcher()
            : nullptr;
        while (connectState() != state && started.elapsed() / 1000 < maxWaitSeconds) {
            // Driving this thread's own events lets work queued to it, which may change the state,
            // run during the wait; for any other thread the loop only sleeps.
            if (dispatcher)
                dispatcher->processEvents(QEventLoop::AllEvents);
            QThread::msleep(10);
            qDebug().noquote() << "waitWorkCompleted wait...";
        }
        return connectState() != state;
    }
    ALOG_CATCHALL("ConnectStateObject::waitForState")
    return false;
}

void ConnectStateObject::setConnectionHost(QString connectionHost)
{
    m_connectionHost = connectionHost;
}

// Like the setters below, this emits only on a real change, so setting the same value twice
// signals once.
void ConnectStateObject::setOptionDoNotChangeDNS(bool optionDoNotChangeDNS)
{
    if (m_optionDoNotChangeDNS == optionDoNotChangeDNS)
        return;
    m_optionDoNotChangeDNS = optionDoNotChangeDNS;
    emit optionDoNotChangeDNSChanged(m_optionDoNotChangeDNS);
}

void ConnectStateObject::setOptionGatewayRemoval(bool optionGatewayRemoval)
{
    if (m_optionGatewayRemoval == optionGatewayRemoval)
        return;
    m_optionGatewayRemoval = optionGatewayRemoval;
    emit optionGatewayRemovalChanged(m_optionGatewayRemoval);
}

void ConnectStateObject::setProtocol(Protocol::Ptr protocol)
{
    if (m_protocol == protocol)
        return;
    m_protocol = protocol;
    emit protocolChanged(m_protocol);
}

void ConnectStateObject::setPort(Port::Ptr port)
{
    if (m_port == port)
        return;
    m_port = port;
    emit portChanged(m_port);
}

void ConnectStateObject::setLocation(Location::Ptr location)
{
    if (m_location == location)
        return;
    m_location = location;
    emit locationChanged(m_location);
}

void ConnectStateObject::setOptionDisableDNS(bool optionDisableDNS)
{
    if (m_optionDisableDNS == optionDisableDNS)
        return;
    m_optionDisableDNS = optionDisableDNS;
    emit optionDisableDNSChanged(m_optionDisableDNS);
}

void ConnectStateObject::setProxyLocation(ProxyLocation::Ptr proxyLocation)
{
    if (m_proxyLocation == proxyLocation)
        return;
    m_proxyLocation = proxyLocation;
    emit proxyLocationChanged(m_proxyLocation);
}

void ConnectStateObject::setDnsFiltering(DNSFiltering::Ptr dnsFiltering)
{
    if (m_dnsFiltering == dnsFiltering)
        return;
    m_dnsFiltering = dnsFiltering;
    emit dnsFilteringChanged(m_dnsFiltering);
}

void OpenVpnConnectParams::logInfo(const QString& caption) const
{
    const auto yesNo = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
    // Only the caption passes through logSafe; the fields below are written as they are.
    qDebug().noquote() << "============== OpenVpnConnectParams =" << logSafe(caption) << "=================";
    qDebug().noquote() << "protocol:" << Constants::protocolTypeToStr(protocol);
    qDebug().noquote() << "serverIP:" << serverIP;
    qDebug().noquote() << "username:" << username;
    qDebug().noquote() << "ovpnFile:" << ovpnFile;
    qDebug().noquote() << "configPath:" << configPath;
    qDebug().noquote() << "withV2RayProxy:" << yesNo(withV2RayProxy);
    qDebug().noquote() << "bWithReconnect:" << yesNo(bWithReconnect);
    qDebug().noquote() << "dnsScripts:" << yesNo(dnsScripts);
}

SetStateOnExit::SetStateOnExit(ConnectStateObject* obj, Constants::ConnectState newState)
    : m_obj(obj)
    , m_newState(newState)
{
    Q_ASSERT(m_obj);
}

SetStateOnExit::~SetStateOnExit()
{
    // The state is always set without the error flag; a null object, let through where Q_ASSERT is
    // compiled out, sets nothing.
    if (m_obj)
        m_obj->setState(m_newState, false);
}

PlatformConnectionCustom::PlatformConnectionCustom(QObject* parent)
    : ConnectStateObject(parent)
{
}

void PlatformConnectionCustom::connect(const OpenVpnConnectParams& params)
{
    // The parameters are copied into the object first because doConnect takes no arguments and
    // must find them there.
    m_conectionParams = params;
    doConnect();
}
