#include "TerminationSignals.h"

#include "win/EndRequests.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>

#include <cstdio>

// Windows has no hang-up signal: hangup changes nothing here.
TerminationSignals::TerminationSignals(QObject* parent, Hangup)
    : QObject(parent)
{
    // Console events arrive on a thread of their own: the request is queued to the GUI thread.
    const auto requested = [this] {
        QMetaObject::invokeMethod(
            this, [this] { emit terminationRequested(); }, Qt::QueuedConnection);
    };
    // On the GUI thread, and the process is ended once it returns: the queued request is answered here and now
    // (the services stopped), and the log written out.
    const auto sessionEnding = [this] {
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        std::fflush(stdout);
    };
    m_requests = std::make_unique<win::EndRequests>(requested, sessionEnding);
    if (!m_requests->isActive())
        qWarning() << "the end of the session or console may end the program at once";
}

TerminationSignals::~TerminationSignals()
{
    // Closing the console ends the process as soon as its handler hears the end is done.
    std::fflush(stdout);
    m_requests->finished();
}
