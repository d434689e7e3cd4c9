#pragma once

#include <QObject>

#include <memory>
#include <vector>

#ifdef Q_OS_WIN
namespace win
{
class EndRequests;
} // namespace win
#else
class QSocketNotifier;
#endif

// The operating system's requests to end the program, turned into one signal delivered by the GUI thread's event
// loop: SIGTERM, SIGINT and SIGHUP (a signal already ignored when the program started, as under nohup, stays
// ignored); on Windows the console's control events and the end of the session. A second request while the first
// is being answered ends the process at once, without flushing anything: with 128 + the signal's number, as a shell
// reports a signal, or with STATUS_CONTROL_C_EXIT on Windows.
// Without a window SIGHUP may ask for a reload instead, as daemons take it; it is then no request to end.
// One instance at a time, made on the main thread once the application object exists. It should outlive the
// application core, whose end (ending the services and joining their runners) is what a second request may have to
// cut short.
class TerminationSignals final : public QObject
{
    Q_OBJECT

public:
    enum class Hangup { Ends, Reloads };

    explicit TerminationSignals(QObject* parent = nullptr, Hangup hangup = Hangup::Ends);
    ~TerminationSignals() override;
    Q_DISABLE_COPY_MOVE(TerminationSignals)

signals:
    // Once, for the first request.
    void terminationRequested();
    // Each SIGHUP, with Hangup::Reloads.
    void reloadRequested();

private:
#ifdef Q_OS_WIN
    std::unique_ptr<win::EndRequests> m_requests;
#else
    void drainPipe();

    int m_pipe[2] = { -1, -1 };
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::vector<int> m_handled;
#endif
};
