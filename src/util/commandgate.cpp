#include "util/commandgate.h"

#include "util/nestedwait.h"

#include <QCoreApplication>
#include <QDebug>
#include <QScopeGuard>

#include <algorithm>

namespace {
// The gates of this thread: each drains once the thread's outermost wait
// has ended. Never destroyed: waits still end while the process ends.
thread_local QList<CommandGate*>* t_gates = nullptr;
} // namespace

CommandGate::CommandGate(QObject* parent)
    : QObject(parent)
{
    if (!t_gates) {
        t_gates = new QList<CommandGate*>();
        NestedWait::setOnOutermostEnded([] {
            for (CommandGate* gate : qAsConst(*t_gates)) {
                if (!gate->m_held.isEmpty())
                    gate->postDrain();
            }
        });
    }
    t_gates->append(this);
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { m_loopEnded = m_closed; });
}

CommandGate::~CommandGate()
{
    t_gates->removeOne(this);
}

void CommandGate::submit(const QString& name, const std::function<void()>& command, Turn turn, const QString& key)
{
    // Not from inside the quit's own waits, but from a loop run after it.
    if (m_closed && m_loopEnded && idle()) {
        qInfo().noquote() << "the event loop runs again after the quit: commands run again";
        m_closed = false;
        m_loopEnded = false;
    }
    if (m_closed) {
        qInfo().noquote() << "command" << name << "dropped: the program quits";
        return;
    }
    if (!key.isEmpty()) {
        for (int i = m_held.size() - 1; i >= 0; --i) {
            if (m_held.at(i).key == key) {
                qInfo().noquote() << "command" << m_held.at(i).name << "superseded by" << name;
                m_held.removeAt(i);
            }
        }
    }
    if (turn != Turn::InOrder)
        cutShortRunning();
    const bool first = m_held.isEmpty();
    const Held held { name, key, command, turn, ++m_submitted };
    if (turn == Turn::First)
        m_held.prepend(held);
    else
        m_held.append(held);
    if (idle() && (first || turn == Turn::First)) {
        // The quit runs before what is held, and alone: what it leaves held
        // runs from the event loop.
        runHeld(turn == Turn::First ? 1 : -1);
        return;
    }
    if (idle()) {
        // Behind commands held during a wait that has just ended: they run
        // from the event loop, not from under the caller.
        qInfo().noquote() << "command" << name << "held behind earlier ones";
        postDrain();
        return;
    }
    qInfo().noquote() << "command" << name << "held until" << (m_running ? "the running command" : "the open wait")
                      << "has returned";
    emit commandHeld(name);
}

bool CommandGate::idle() const
{
    return m_running == 0 && NestedWait::depth() == 0;
}

void CommandGate::cutShortRunning()
{
    if (m_running && m_cutShort != m_running) {
        qInfo().noquote() << "the running command is cut short";
        m_cutShort = m_running;
        emit runningCutShort();
    }
}

bool CommandGate::cutShort() const
{
    return m_closed || (m_running != 0 && m_cutShort == m_running);
}

void CommandGate::dropHeld(const char* why)
{
    for (const Held& held : qAsConst(m_held))
        qInfo().noquote() << "command" << held.name << "dropped:" << why;
    m_held.clear();
}

void CommandGate::close()
{
    if (m_closed)
        return;
    dropHeld("the program quits");
    m_closed = true;
    m_loopEnded = false;
    emit runningCutShort();
}

bool CommandGate::takenOverAfter(const Held& held) const
{
    return std::any_of(m_held.cbegin(), m_held.cend(), [&held](const Held& later) {
        return later.turn != Turn::InOrder && later.submitted > held.submitted;
    });
}

void CommandGate::runHeld(int limit)
{
    while (!m_closed && idle() && !m_held.isEmpty() && limit != 0) {
        const Held next = m_held.takeFirst();
        m_running = ++m_commands;
        if (takenOverAfter(next)) {
            qInfo().noquote() << "command" << next.name << "starts cut short: a later one takes over";
            m_cutShort = m_running;
        }
        {
            const auto done = qScopeGuard([this] { m_running = 0; });
            qDebug().noquote() << "command" << next.name;
            next.command();
        }
        --limit;
        emit commandEnded();
    }
    if (!m_closed && !m_held.isEmpty() && idle())
        postDrain();
}

void CommandGate::postDrain()
{
    if (m_drainPosted)
        return;
    m_drainPosted = true;
    QMetaObject::invokeMethod(this, &CommandGate::drain, Qt::QueuedConnection);
}

void CommandGate::drain()
{
    m_drainPosted = false;
    // Posted calls run in whatever wait comes next: then the wait's end
    // drains again.
    runHeld();
}
