#pragma once

#include <QProcess>

// A process that gets the standard descriptors 0-2 and nothing else of the
// client's, whatever the client holds or inherited without close-on-exec:
// everything above 2 is marked close-on-exec in the child before the exec.
class StdioOnlyProcess : public QProcess
{
    Q_OBJECT
public:
    explicit StdioOnlyProcess(QObject* parent = nullptr)
        : QProcess(parent)
    {
    }

    // Marks every descriptor above 2 of the calling process close-on-exec.
    // Async-signal-safe: it may run between a fork and an exec. False when
    // it could not be done.
    static bool closeAboveStdioOnExec();

protected:
    void setupChildProcess() override;
};
