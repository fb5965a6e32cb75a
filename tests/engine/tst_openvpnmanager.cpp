// Management-interface client against a scripted peer on a Unix socket: the
// peer plays OpenVPN's side line by line, including lines a real server does
// not easily produce.
#include "testsupport.h"

#include "openvpnmanager.h"
#include "qopenvpn2custom.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// OpenVPN's side of the management link.
class ScriptedPeer
{
public:
    // Listens on a socket file inside a fresh temporary directory, so every peer has its own path
    // and runs never share a socket.
    ScriptedPeer() { m_server.listen(m_dir.filePath("management.sock")); }
    QString path() const { return m_server.fullServerName(); }

    // Polls for up to five seconds and accepts only the first connection. It returns false on
    // timeout, and then every other member would dereference a null client.
    bool waitForClient()
    {
        // The client's connect is queued: keep its thread's events flowing.
        QDeadlineTimer deadline(5000);
        while (!m_client && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // A connection may already be queued before this pass, so the pending check comes
            // first. Otherwise the call blocks for at most 5 ms, keeping the loop responsive to
            // the manager's events.
            if (m_server.hasPendingConnections() || m_server.waitForNewConnection(5))
                m_client = m_server.nextPendingConnection();
        }
        return m_client != nullptr;
    }
    // Requires a successful waitForClient(). Callers supply their own line endings ("\r\n" as
    // OpenVPN writes them) and may send half a line. flush() pushes the bytes out now instead of
    // waiting for a later event-loop pass.
    void send(const QByteArray& lines)
    {
        m_client->write(lines);
        m_client->flush();
    }
    // Everything the manager has sent so far (bounded wait for `expected`).
    QByteArray received(const QByteArray& expected = {})
    {
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            m_client->waitForReadyRead(5);
            m_received += m_client->readAll();
            // For example, link() waits for "state\n" because it is the last of the four start
            // commands.
            if (expected.isEmpty() || m_received.contains(expected))
                break;
        }
        return m_received;
    }
    // Everything sent to the manager so far has been handled (a line sent
    // after it comes out as output) and what it wrote meanwhile has left its
    // socket: received() then has all of it.
    bool settled(OpenVpnManager& manager)
    {
        QSignalSpy outputs(&manager, &OpenVpnManager::output);
        send(">INFO:settled\r\n");
        // Looks up the manager's socket among its children. If there is none, the result is false
        // at once rather than a wait.
        const auto* socket = manager.findChild<QLocalSocket*>();
        return socket
            && QTest::qWaitFor(
                   [&] {
                       return !outputs.isEmpty() && outputs.last().at(0).toString().contains("settled")
                           && socket->bytesToWrite() == 0;
                   },
                   30000);
    }
    // The manager has closed the link: received() has all it sent.
    bool closed()
    {
        // Drains on every poll so bytes that arrived just before the disconnect still land in
        // m_received. Gives up after 30 s.
        return QTest::qWaitFor(
            [this] {
                m_received += m_client->readAll();
                return m_client->state() == QLocalSocket::UnconnectedState;
            },
            30000);
    }
    // Lets a test look only at what the manager writes after a given point.
    void clearReceived() { m_received.clear(); }
    // Closing the peer's end is what the manager sees as the remote host closing the link.
    void closeClient() { m_client->disconnectFromServer(); }

private:
    // Declared before m_server, so it is destroyed after the server stops listening.
    QTemporaryDir m_dir;
    QLocalServer m_server;
    // Set only by waitForClient(). The server hands it out as its own child, which keeps it alive
    // as long as the peer.
    QLocalSocket* m_client = nullptr;
    // Everything read from the client so far. It is only emptied by clearReceived().
    QByteArray m_received;
};

// Bytes sent to the manager that its socket has not read yet.
int unreadBy(const OpenVpnManager& manager)
{
    // Returns -1 when the manager has no socket or the ioctl fails. Zero means the kernel buffer
    // is empty, so the manager's socket has taken every byte it was sent.
    const auto* socket = manager.findChild<QLocalSocket*>();
    int unread = -1;
    // FIONREAD asks the kernel how many bytes wait on the descriptor. The descriptor is narrowed
    // to int for the ioctl call.
    if (!socket || ::ioctl(int(socket->socketDescriptor()), FIONREAD, &unread) != 0)
        return -1;
    return unread;
}

} // namespace

// Each slot builds its own peer and manager, so no state carries from one data row to the next.
class TestOpenVpnManager : public QObject
{
    Q_OBJECT

private:
    // Manager linked to `peer` with the four start commands already read.
    bool link(OpenVpnManager& manager, ScriptedPeer& peer)
    {
        // The scripted peer runs inside this process, so this process's pid is the peer the
        // manager must accept.
        manager.setExpectedPeer(QCoreApplication::applicationPid());
        manager.startFullManagement(peer.path());
        if (!peer.waitForClient())
            return false;
        // The result is ignored. If the commands never come, the state wait below still decides
        // the outcome.
        peer.received("state\n");
        // Tests then see only what the manager sends after the link is up.
        peer.clearReceived();
        QDeadlineTimer deadline(5000);
        while (manager.state() != openvpn_process && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return manager.state() == openvpn_process;
    }

private slots:
    void linkUpSendsExactlyTheFourCommands()
    {
        ScriptedPeer peer;
        OpenVpnManager manager;
        QSignalSpy managerStates(&manager, &OpenVpnManager::stateChanged);
        manager.setExpectedPeer(QCoreApplication::applicationPid());
        manager.startFullManagement(peer.path());
        // startFullManagement() reports taking_openvpn_process before returning. The ternary keeps
        // an empty spy from indexing out of range.
        QCOMPARE(managerStates.count() > 0 ? managerStates.at(0).at(0).value<OpenVpnManagerState>() : stopped_none,
                 taking_openvpn_process);
        QCOMPARE(manager.vpnProcessState(), none);
        QVERIFY(peer.waitForClient());
        QCOMPARE(peer.received("state\n"), QByteArray("log on\nstate on\npid\nstate\n"));
        // Confirms the manager sends nothing beyond the four commands, even after handling another
        // line.
        QVERIFY(peer.settled(manager));
        QCOMPARE(peer.received(), QByteArray("log on\nstate on\npid\nstate\n"));
        QCOMPARE(manager.state(), openvpn_process);
        // Exactly two changes: taking_openvpn_process, then openvpn_process.
        QCOMPARE(managerStates.count(), 2);
        QCOMPARE(managerStates.at(1).at(0).value<OpenVpnManagerState>(), openvpn_process);
    }

    void stateWords_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("expected");
        // Listed first because "CONNECTING" is a substring of "RECONNECTING". The longer word must
        // still win.
        QTest::newRow("reconnecting is not connecting")
            << QByteArray(">STATE:1700000000,RECONNECTING,ping-restart,,,,,\r\n") << int(RECONNECTING);
        QTest::newRow("connecting") << QByteArray(">STATE:1700000000,CONNECTING,,,,,,\r\n") << int(CONNECTING);
        // The reply to the "state" command has no ">STATE:" prefix but is still read as a state.
        QTest::newRow("reply to state") << QByteArray("1700000000,WAIT,,,,,,\r\n") << int(WAIT);
        QTest::newRow("auth") << QByteArray(">STATE:1700000000,AUTH,,,,,,\r\n") << int(AUTH);
        QTest::newRow("get_config") << QByteArray(">STATE:1700000000,GET_CONFIG,,,,,,\r\n") << int(GET_CONFIG);
        QTest::newRow("assign_ip") << QByteArray(">STATE:1700000000,ASSIGN_IP,,10.8.0.2,,,,\r\n") << int(ASSIGN_IP);
        QTest::newRow("add_routes") << QByteArray(">STATE:1700000000,ADD_ROUTES,,,,,,\r\n") << int(ADD_ROUTES);
        QTest::newRow("connected") << QByteArray(">STATE:1700000000,CONNECTED,SUCCESS,10.8.0.2,127.0.0.1,1194,,\r\n")
                                   << int(CONNECTED);
        QTest::newRow("exiting") << QByteArray(">STATE:1700000000,EXITING,SIGTERM,,,,,\r\n") << int(EXITING);
        // TCP_CONNECT is folded into CONNECTING rather than getting its own value.
        QTest::newRow("tcp connect") << QByteArray(">STATE:1700000000,TCP_CONNECT,,,,,,\r\n") << int(CONNECTING);
        // A lower-case word inside a log line counts too, here "connected".
        QTest::newRow("lower case in a log line")
            << QByteArray(">LOG:1700000000,,peer connected, all good\r\n") << int(CONNECTED);
        // RESOLVE is not a known word, so it gives UNKNOWN_STATE, and the test expects "unknown
        // state" in the log.
        QTest::newRow("unknown word") << QByteArray(">STATE:1700000000,RESOLVE,,,,,,\r\n") << int(UNKNOWN_STATE);
        QTest::newRow("no state word") << QByteArray(">LOG:1700000000,I,Initialization Sequence Completed\r\n")
                                       << int(none);
    }
    void stateWords()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, expected);
        ScriptedPeer peer;
        OpenVpnManager manager;
        QVERIFY(link(manager, peer));
        QSignalSpy outputs(&manager, &OpenVpnManager::output);
        QSignalSpy processStates(&manager, &OpenVpnManager::vpnProcessStateChanged);
        LogCapture log;
        // A marker line after the line under test tells when it was handled.
        peer.send(line + ">INFO:marker\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(!outputs.isEmpty() && outputs.last().at(0).toString().contains("marker"), 5000);
        QCOMPARE(int(manager.vpnProcessState()), expected);
        // A recognised word changes the process state exactly once. The none row changes nothing.
        QCOMPARE(processStates.count(), expected == int(none) ? 0 : 1);
        // Lines without a state word go out through output(), the others do not.
        QCOMPARE(outputs.count(), expected == int(none) ? 2 : 1);
        QCOMPARE(LogCapture::contains("unknown state"), expected == int(UNKNOWN_STATE));
        // Even an unknown state word leaves the link itself up.
        QCOMPARE(manager.state(), openvpn_process);
    }

    // Quoting rule shown by the rows: wrap in double quotes, double each backslash and put a
    // backslash before each double quote. For example dom\alice becomes "dom\\alice".
    void credentialsAreQuotedForTheManagementParser_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("usernameCommand");
        QTest::addColumn<QByteArray>("passwordCommand");
        QTest::newRow("plain") << "alice"
                               << "secret" << QByteArray("username \"Auth\" \"alice\"\n")
                               << QByteArray("password \"Auth\" \"secret\"\n");
        QTest::newRow("backslash doubled") << "dom\\alice"
                                           << "a\\b" << QByteArray("username \"Auth\" \"dom\\\\alice\"\n")
                                           << QByteArray("password \"Auth\" \"a\\\\b\"\n");
        QTest::newRow("double quote escaped") << "al\"ice"
                                              << "p\"w\" x" << QByteArray("username \"Auth\" \"al\\\"ice\"\n")
                                              << QByteArray("password \"Auth\" \"p\\\"w\\\" x\"\n");
        // Blanks, '#', apostrophe, ';' and a tab go through unchanged once the value is inside
        // quotes.
        QTest::newRow("blanks, quote and comment signs kept")
            << "a b"
            << "#it's; \t" << QByteArray("username \"Auth\" \"a b\"\n")
            << QByteArray("password \"Auth\" \"#it's; \t\"\n");
    }
    // Order under test: the prompt produces only the username command. The password command
    // follows only after the username SUCCESS reply. The password SUCCESS reply produces nothing
    // more.
    void credentialsAreQuotedForTheManagementParser()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QByteArray, usernameCommand);
        QFETCH(QByteArray, passwordCommand);
        ScriptedPeer peer;
        OpenVpnManager manager;
        manager.setUsername(username);
        manager.setPassword(password);
        QVERIFY(link(manager, peer));
        LogCapture log;

        peer.send(">PASSWORD:Need 'Auth' username/password\r\n");
        QCOMPARE(peer.received("\n"), usernameCommand);
        // The password goes only after OpenVPN confirmed the user name.
        QVERIFY(peer.settled(manager));
        // The settled check shows the password was not sent ahead of the username confirmation.
        QCOMPARE(peer.received(), usernameCommand);
        peer.clearReceived();
        peer.send("SUCCESS: 'Auth' username entered, but not yet verified\r\n");
        QCOMPARE(peer.received("\n"), passwordCommand);
        peer.clearReceived();
        peer.send("SUCCESS: 'Auth' password entered, but not yet verified\r\n");
        QVERIFY(peer.settled(manager));
        // The final SUCCESS needs no answer.
        QCOMPARE(peer.received(), QByteArray());

        QVERIFY(LogCapture::contains(">>>>>>> the password is passed"));
        for (const QString& line : LogCapture::lines())
            QVERIFY2(!line.contains(password) || password.trimmed().isEmpty(), qPrintable("password logged: " + line));
    }

    // Line breaks or NUL in a value would end the management command early and let the rest reach
    // OpenVPN as a separate command.
    void credentialsWithLineBreaksOrNulAreRefused_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        // true means the refusal comes before even the username command is sent.
        QTest::addColumn<bool>("failsAtUsername");
        QTest::newRow("LF in password") << "alice"
                                        << "x\nsignal SIGTERM" << false;
        QTest::newRow("CR in password") << "alice"
                                        << "x\rhold release" << false;
        QTest::newRow("NUL in password") << "alice" << QString("ab") + QChar(0) + "c" << false;
        QTest::newRow("LF in user name") << "alice\nsignal SIGTERM"
                                         << "secret" << true;
    }
    void credentialsWithLineBreaksOrNulAreRefused()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(bool, failsAtUsername);
        ScriptedPeer peer;
        OpenVpnManager manager;
        manager.setUsername(username);
        manager.setPassword(password);
        QVERIFY(link(manager, peer));
        QSignalSpy rejected(&manager, &OpenVpnManager::credentialRejected);

        peer.send(">PASSWORD:Need 'Auth' username/password\r\n");
        // A bad password is only noticed at the password step, so the username is sent and
        // confirmed first.
        if (!failsAtUsername) {
            QVERIFY(peer.received("\n").startsWith("username"));
            peer.clearReceived();
            peer.send("SUCCESS: 'Auth' username entered, but not yet verified\r\n");
        }
        QTRY_COMPARE_WITH_TIMEOUT(rejected.count(), 1, 5000);
        // Nothing of the value was sent, and the link is closed.
        QTRY_VERIFY_WITH_TIMEOUT(openVpnManagerState_isStopped(manager.state()), 5000);
        QVERIFY(peer.closed());
        // For password rows received() covers only what came after clearReceived(). For the
        // username row it covers everything since link(). Either way nothing was sent.
        QCOMPARE(peer.received(), QByteArray());
    }

    // The rows cover an auth-failure prompt, two fatal adapter lines (one as a >LOG line, one bare
    // "Fatal:" line) and a non-fatal line that must not count.
    void verificationFailureAndAdapterErrorsAreSignalled_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("authFailures");
        QTest::addColumn<QString>("adapterText");
        QTest::newRow("verification failed")
            << QByteArray(">PASSWORD:Verification Failed: 'Auth'\r\n") << 1 << QString();
        QTest::newRow("no adapters") << QByteArray(
            ">LOG:1700000000,F,FATAL:There are no TAP-Windows adapters on this system.\r\n")
                                     << 0
                                     << QString("Connect error: There are no TAP-Windows adapters on this system.");
        // The expected text has two blanks after "Connect error:". trimmed() below strips only the
        // ends, so that inner double blank is compared as is.
        QTest::newRow("adapters in use")
            << QByteArray("Fatal: All TAP-Windows adapters on this system are currently in use.\r\n") << 0
            << QString("Connect error:  All TAP-Windows adapters on this system are currently in use.");
        QTest::newRow("in use without FATAL is ignored")
            << QByteArray(">LOG:1,W,adapters on this system are currently in use\r\n") << 0 << QString();
    }
    void verificationFailureAndAdapterErrorsAreSignalled()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, authFailures);
        QFETCH(QString, adapterText);
        ScriptedPeer peer;
        OpenVpnManager manager;
        QVERIFY(link(manager, peer));
        QSignalSpy auth(&manager, &OpenVpnManager::authVerificationFailed);
        QSignalSpy adapters(&manager, &OpenVpnManager::noTAPWindowsAdapters);
        QSignalSpy outputs(&manager, &OpenVpnManager::output);
        // The marker tells when the line under test has been handled.
        peer.send(line + ">INFO:marker\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(!outputs.isEmpty() && outputs.last().at(0).toString().contains("marker"), 5000);
        QCOMPARE(auth.count(), authFailures);
        QCOMPARE(adapters.count(), adapterText.isEmpty() ? 0 : 1);
        if (!adapterText.isEmpty())
            QCOMPARE(adapters.first().at(0).toString().trimmed(), adapterText.trimmed());
        // The link itself stays up; OpenVPN decides what happens next.
        QCOMPARE(manager.state(), openvpn_process);
    }

    // After an ERROR reply to the username command, only a name that needs no quoting is sent
    // again, unquoted. An empty name or one needing quotes makes the manager close the link.
    void usernameCommandErrorResendsOnlyBareNames_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QByteArray>("resent");
        QTest::newRow("bare name is resent unquoted") << "alice" << QByteArray("username \"Auth\" alice\n");
        QTest::newRow("empty name closes the link") << "" << QByteArray();
        QTest::newRow("name with a blank is not resent") << "al ice" << QByteArray();
        QTest::newRow("name with a quote is not resent") << "al\"ice" << QByteArray();
    }
    void usernameCommandErrorResendsOnlyBareNames()
    {
        QFETCH(QString, username);
        QFETCH(QByteArray, resent);
        ScriptedPeer peer;
        OpenVpnManager manager;
        manager.setUsername(username);
        QVERIFY(link(manager, peer));
        // No prompt is needed first. The ERROR line alone triggers the resend or the close.
        peer.send("ERROR: the 'username' command requires 2 parameters\r\n");
        if (resent.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(openVpnManagerState_isStopped(manager.state()), 5000);
            QVERIFY(peer.closed());
            QCOMPARE(peer.received(), QByteArray());
        } else {
            QCOMPARE(peer.received("\n"), resent);
            QCOMPARE(manager.state(), openvpn_process);
        }
    }

    // Lines between the "OpenVPN STATISTICS" heading and "END" are only logged. A state word
    // inside does not change the state, and a prompt inside does not send credentials.
    void statisticsBlockIsOnlyLogged()
    {
        ScriptedPeer peer;
        OpenVpnManager manager;
        QVERIFY(link(manager, peer));
        QSignalSpy outputs(&manager, &OpenVpnManager::output);
        LogCapture log;
        // Inside the block even a state word and a prompt are just logged.
        peer.send("OpenVPN STATISTICS\r\nUpdated,CONNECTED,now\r\n>PASSWORD:Need 'Auth' username/password\r\n"
                  "END\r\n>STATE:1,WAIT,,,,,,\r\n");
        // WAIT arriving after END shows the block really ended at "END".
        QTRY_COMPARE_WITH_TIMEOUT(manager.vpnProcessState(), WAIT, 5000);
        QVERIFY(LogCapture::contains("Updated,CONNECTED,now"));
        QCOMPARE(outputs.count(), 1); // the heading line only
        QVERIFY(peer.settled(manager));
        // The prompt inside the block made the manager send nothing.
        QCOMPARE(peer.received(), QByteArray());
    }

    // The manager must keep a partial line until its end arrives rather than parse the fragment.
    void lineSplitAcrossWritesIsReadWhole()
    {
        ScriptedPeer peer;
        OpenVpnManager manager;
        QVERIFY(link(manager, peer));
        peer.send(">STATE:1700000000,RECONN");
        // Read by the manager before the rest is sent.
        QTRY_COMPARE_WITH_TIMEOUT(unreadBy(manager), 0, 5000);
        peer.send("ECTING,ping-restart,,,,,\r\n");
        // RECONNECTING, not CONNECTING or an unknown state, shows the halves were joined before
        // parsing.
        QTRY_COMPARE_WITH_TIMEOUT(manager.vpnProcessState(), RECONNECTING, 5000);
    }

    // Closing after EXITING is a normal end. Closing while CONNECTED passes through
    // stopped_with_error.
    void socketEndsMapToManagerStates_data()
    {
        QTest::addColumn<QByteArray>("lastState");
        QTest::addColumn<bool>("passesWithError");
        QTest::newRow("close while exiting") << QByteArray(">STATE:1,EXITING,SIGTERM,,,,,\r\n") << false;
        QTest::newRow("close while connected") << QByteArray(">STATE:1,CONNECTED,SUCCESS,,,,,\r\n") << true;
    }
    void socketEndsMapToManagerStates()
    {
        QFETCH(QByteArray, lastState);
        QFETCH(bool, passesWithError);
        ScriptedPeer peer;
        OpenVpnManager manager;
        QVERIFY(link(manager, peer));
        QSignalSpy states(&manager, &OpenVpnManager::stateChanged);
        QSignalSpy closed(&manager, &OpenVpnManager::errorRemoteHostClosed);
        peer.send(lastState);
        // The peer's close must not overtake the state line, so the state is waited for first.
        QTRY_VERIFY_WITH_TIMEOUT(manager.vpnProcessState() != none, 5000);
        peer.closeClient();
        // Both rows end at stopped_done, and each reports the remote close exactly once.
        QTRY_COMPARE_WITH_TIMEOUT(manager.state(), stopped_done, 5000);
        QCOMPARE(closed.count(), 1);
        bool sawError = false;
        for (const QList<QVariant>& s : qAsConst(states))
            sawError |= s.at(0).value<OpenVpnManagerState>() == stopped_with_error;
        QCOMPARE(sawError, passesWithError);
        // The last reported OpenVPN state survives the end of the link.
        QVERIFY(manager.vpnProcessState() == EXITING || manager.vpnProcessState() == CONNECTED);
    }

    void nothingListeningGivesCantConnect()
    {
        // The directory is empty, so nothing can be listening at the path built inside it.
        QTemporaryDir dir;
        OpenVpnManager manager;
        manager.setExpectedPeer(QCoreApplication::applicationPid());
        manager.startFullManagement(dir.filePath("nobody-listens.sock"));
        QTRY_COMPARE_WITH_TIMEOUT(manager.state(), stopped_cant_connect, 5000);
    }

    // Whoever holds the socket, unless it is the process the engine
    // started, gets neither a command nor a credential.
    void aPeerThatIsNotTheExpectedProcessReceivesNothing()
    {
        ScriptedPeer peer;
        OpenVpnManager manager;
        manager.setUsername("alice");
        manager.setPassword("secret");
        manager.setManagementPassword("management-secret");
        QSignalSpy rejected(&manager, &OpenVpnManager::peerRejected);
        // Some other process (here: this one's parent) is the one expected.
        manager.setExpectedPeer(qint64(::getppid()));
        manager.startFullManagement(peer.path());
        QVERIFY(peer.waitForClient());
        // A management-password prompt without a line end. It must not be answered either, even
        // though a management password is set.
        peer.send("ENTER PASSWORD:");
        peer.send(">PASSWORD:Need 'Auth' username/password\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(rejected.count(), 1, 5000);
        // The rejection text names the pid actually found on the socket.
        QVERIFY2(rejected.first().first().toString().contains(QString::number(QCoreApplication::applicationPid())),
                 qPrintable(rejected.first().first().toString()));
        QTRY_COMPARE_WITH_TIMEOUT(manager.state(), stopped_with_error, 5000);
        QVERIFY(peer.closed());
        // No clearReceived() was called, so this shows not even the four start commands were sent.
        QCOMPARE(peer.received(), QByteArray());
    }

    void connectionStateFollowsBothManagerStates_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<int>("expected");
        // With only the marker sent, the state stays Connecting.
        QTest::newRow("link up, no state word yet") << QByteArray() << int(Constants::ConnectState_Connecting);
        QTest::newRow("wait") << QByteArray(">STATE:1,WAIT,,,,,,\r\n") << int(Constants::ConnectState_Connecting);
        // A reconnect after being connected drops back to Connecting.
        QTest::newRow("reconnecting") << QByteArray(
            ">STATE:1,CONNECTED,SUCCESS,,,,,\r\n>STATE:2,RECONNECTING,x,,,,,\r\n")
                                      << int(Constants::ConnectState_Connecting);
        QTest::newRow("connected") << QByteArray(">STATE:1,CONNECTED,SUCCESS,,,,,\r\n")
                                   << int(Constants::ConnectState_Connected);
        // Nobody asked for this exit: Connected until the link or the
        // process ends, then Disconnected with the error flag.
        QTest::newRow("exiting unasked") << QByteArray(
            ">STATE:1,CONNECTED,SUCCESS,,,,,\r\n>STATE:2,EXITING,SIGTERM,,,,,\r\n")
                                         << int(Constants::ConnectState_Connected);
        // An unknown word after being connected gives Disconnected.
        QTest::newRow("unknown word") << QByteArray(">STATE:1,CONNECTED,SUCCESS,,,,,\r\n>STATE:2,RESOLVE,,,,,,\r\n")
                                      << int(Constants::ConnectState_Disconnected);
        // Once Disconnected, OpenVPN's late exit line does not reopen it.
        QTest::newRow("late exiting") << QByteArray(">STATE:1,RESOLVE,,,,,,\r\n>STATE:2,EXITING,SIGTERM,,,,,\r\n")
                                      << int(Constants::ConnectState_Disconnected);
    }
    void connectionStateFollowsBothManagerStates()
    {
        QFETCH(QByteArray, lines);
        QFETCH(int, expected);
        ScriptedPeer peer;
        QOpenVPN2Custom engine;
        // Links the manager the engine drives, so the engine reacts to the peer's lines.
        QVERIFY(link(*engine.openVpnManager(), peer));
        QCOMPARE(engine.connectState(), Constants::ConnectState_Connecting);
        QSignalSpy outputs(engine.openVpnManager(), &OpenVpnManager::output);
        peer.send(lines + ">INFO:marker\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(!outputs.isEmpty() && outputs.last().at(0).toString().contains("marker"), 5000);
        QCOMPARE(int(engine.connectState()), expected);
        // The link closing always ends Disconnected; with the error flag
        // when it cut a connection short.
        peer.closeClient();
        QTRY_COMPARE_WITH_TIMEOUT(engine.connectState(), Constants::ConnectState_Disconnected, 5000);
        // withError is set only where the close cut short a Connected state, including the unasked
        // exit. The late-exit row was already Disconnected and gets no flag.
        QCOMPARE(engine.withError(), expected == int(Constants::ConnectState_Connected));
    }

    void setStatesEmitsOnlyWhatChanged()
    {
        OpenVpnManager manager;
        // Sets the baseline before the spies exist, so the spies only see what the calls below
        // change.
        manager.setStates(openvpn_process, WAIT);
        QSignalSpy managerStates(&manager, &OpenVpnManager::stateChanged);
        QSignalSpy processStates(&manager, &OpenVpnManager::vpnProcessStateChanged);
        OpenVpnProcessState seenProcessState = none;
        connect(&manager, &OpenVpnManager::stateChanged, this, [&] { seenProcessState = manager.vpnProcessState(); });
        manager.setStates(openvpn_process, WAIT);
        // Repeating both current values emits neither signal.
        QCOMPARE(managerStates.count() + processStates.count(), 0);
        manager.setStates(openvpn_process, AUTH);
        QCOMPARE(managerStates.count(), 0);
        // Only the process state changed, so only its signal fires.
        QCOMPARE(processStates.count(), 1);
        // A receiver of the first signal already sees the second value.
        manager.setStates(stopped_done, CONNECTED);
        QCOMPARE(managerStates.count(), 1);
        // Both values are stored before stateChanged is emitted, so the slot already reads
        // CONNECTED.
        QCOMPARE(seenProcessState, CONNECTED);
    }

    void helpers()
    {
        // Returns what follows "FATAL:", including its leading blank. Text without it is returned
        // unchanged.
        QCOMPARE(friendlyStr("Options error: FATAL: bad thing"), QString(" bad thing"));
        QCOMPARE(friendlyStr("no trouble"), QString("no trouble"));
        QCOMPARE(socketStateToString(QAbstractSocket::ClosingState), QString("Closing"));
        // 7 is past the last QAbstractSocket::SocketState value, so the fallback text is returned.
        QCOMPARE(socketStateToString(QAbstractSocket::SocketState(7)), QString("[unknown socket state]"));
        QVERIFY(openVpnManagerIsOpenVpnRequestAuth("x NEED PASSWORD(S) FROM MANAGEMENT INTERFACE, WAITING... y"));
        QStringList args { "--config", "c" };
        // The management options are appended after the existing arguments, not inserted before
        // them.
        openVpnManagerAddManagmentParams(args, ExternalToolsCustom::managementSocket());
        QCOMPARE(args,
                 QStringList({ "--config", "c", "--management", "/run/ostrel/openvpn-management.sock", "unix",
                               "--management-query-passwords" }));
        // Letters, digits, '.', '-' and '@' need no quoting. A leading '#' or an apostrophe does.
        QVERIFY(!credentialNeedsQuoting("alice.b-1@x"));
        QVERIFY(credentialNeedsQuoting("#alice"));
        QVERIFY(credentialNeedsQuoting("it's"));
    }
};

OSTREL_TEST_MAIN(TestOpenVpnManager,
                 TestMain::Core | TestMain::PrivateNamespaces | TestMain::LoopbackUp | TestMain::PrivateResolverFile)
#include "tst_openvpnmanager.moc"
