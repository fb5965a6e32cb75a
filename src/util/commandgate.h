#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

// One user's command at a time, on the GUI thread. Every command of the user
// (a choice of location, connect and disconnect, a selection, the kill-switch
// actions, an option that runs a script, quit) enters through submit(). It
// runs at once when the thread is idle: no command running and no wait open
// (NestedWait). Otherwise it is held and runs once those have returned, in
// the order submitted, from the thread's event loop. So a command never
// starts inside another command's wait or a state reaction's, and never
// waits for work that lies beneath it on its own stack.
class CommandGate : public QObject
{
    Q_OBJECT
public:
    explicit CommandGate(QObject* parent = nullptr);
    ~CommandGate() override;

    // Runs `command` now or holds it (see above). A held command with the
    // same non-empty `key` gives way to this one: the latest choice holds.
    // Nothing runs once the gate is closed.
    void submit(const QString& name, const std::function<void()>& command, const QString& key = QString());

    // No command running, no wait open.
    bool idle() const;
    bool isRunning() const { return m_running != 0; }
    int heldCount() const { return m_held.size(); }

    // The running command is to give up at its next look: a quit came. Its
    // waits look at cutShort(); the commands after it are unaffected.
    void cutShortRunning();
    bool cutShort() const;
    // Drops every held command (a quit supersedes them).
    void dropHeld(const char* why);

    // The program quits: what runs gives up, nothing held or submitted
    // from now on runs.
    // Should the application's event loop run once more after its end, the
    // gate opens again.
    void close();
    bool isClosed() const { return m_closed; }

private:
    struct Held
    {
        QString name;
        QString key;
        std::function<void()> command;
    };
    // Runs the held commands in order while idle.
    void runHeld();
    // runHeld(), posted: from the event loop rather than from the code that
    // ended a wait.
    void postDrain();
    void drain();

    QList<Held> m_held;
    // The number of the running command; 0 when none runs.
    quint64 m_running = 0;
    quint64 m_commands = 0;
    quint64 m_cutShort = 0;
    bool m_drainPosted = false;
    bool m_closed = false;
    // The application's event loop ended since the gate closed.
    bool m_loopEnded = false;
};
