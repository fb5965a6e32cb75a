#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

// One user's command at a time, on the GUI thread. Every command of the user
// that changes the connection, its choices or the kill switch, and the quit,
// enters through submit(). It runs at once when the thread is idle: no
// command running and no wait open (NestedWait). Otherwise it is held and
// runs once those have returned, from the thread's event loop. So a command
// never starts inside another command's wait or a state reaction's, and
// never waits for work that lies beneath it on its own stack.
//
// A command that waits gives way: one that takes over (a connect or
// disconnect, a location to connect to) or comes first (the quit) cuts the
// running command short at once, and a held command starts cut short when
// such a command was submitted after it.
class CommandGate : public QObject
{
    Q_OBJECT
public:
    enum class Turn {
        // Held behind the running command and the ones held before it.
        InOrder,
        // In order too, but what runs or is held before it gives up its waits.
        TakesOver,
        // The running command gives up its waits, and this one runs before
        // the held ones, which stay held.
        First,
    };

    explicit CommandGate(QObject* parent = nullptr);
    ~CommandGate() override;

    // Runs `command` now or holds it (see above). A held command with the
    // same non-empty `key` gives way to this one: the latest choice holds.
    // Nothing runs once the gate is closed.
    void submit(const QString& name, const std::function<void()>& command, Turn turn = Turn::InOrder,
                const QString& key = QString());

    // No command running, no wait open.
    bool idle() const;

    // The running command is to give up at its next look (a later command
    // took over, or the program quits).
    bool cutShort() const;

    // The program quits: what runs gives up, what is held is dropped, nothing
    // submitted from now on runs.
    // Should the application's event loop run once more after its end, the
    // gate opens again.
    void close();

signals:
    // The running command was cut short; a question it waits on is to be
    // answered as cancelled.
    void runningCutShort();
    // A command is held behind an open wait or a running command: a question
    // that is open comes to the front, so the user sees what it waits for.
    void commandHeld(const QString& name);
    // A command has returned; the gate may run the next one.
    void commandEnded();

private:
    // The running command is to give up at its next look. Its waits look at
    // cutShort(); the commands after it are unaffected.
    void cutShortRunning();

    struct Held
    {
        QString name;
        QString key;
        std::function<void()> command;
        Turn turn;
        quint64 submitted;
    };
    // Runs the held commands in order while idle, at most `limit` of them;
    // what is left is drained from the event loop.
    void runHeld(int limit = -1);
    // runHeld(), posted: from the event loop rather than from the code that
    // ended a wait.
    void postDrain();
    void drain();
    void dropHeld(const char* why);
    // A command submitted after `held` takes over from it.
    bool takenOverAfter(const Held& held) const;

    QList<Held> m_held;
    // The number of the running command; 0 when none runs.
    quint64 m_running = 0;
    quint64 m_commands = 0;
    quint64 m_cutShort = 0;
    quint64 m_submitted = 0;
    bool m_drainPosted = false;
    bool m_closed = false;
    // The application's event loop ended since the gate closed.
    bool m_loopEnded = false;
};
