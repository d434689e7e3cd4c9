/*
 * Turns service ends and failed launches into few alerts. serviceEnded and launchFailed drop
 * repeats, gather queues the rest and starts a one-shot timer, and showGathered empties the queue
 * into a single alert signal. Per-service memory of the last end and of failures already told
 * decides what counts as a repeat.
 */
#include "ExitAlerts.h"

#include "StatusText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <memory>

namespace
{

using State = ServiceStatus::State;

// "退出代码 3，2 秒后重启", with how often it ended while gathered.
QString endLine(const ServiceStatus& status, int ends)
{
    // A failed launch has no exit to describe, so the state text stands alone, without a count.
    if (status.launchFailure != ServiceStatus::Failure::None)
        return StatusText::state(status);
    QString line = StatusText::lastExit(status);
    if (ends > 1)
        line += QCoreApplication::translate("ExitAlerts", "，共退出 %1 次").arg(ends);
    if (status.state == State::Waiting)
        line += QCoreApplication::translate("ExitAlerts", "，") + StatusText::state(status);
    else if (status.state == State::GaveUp)
        line += QCoreApplication::translate("ExitAlerts", "，已放弃重启");
    return line;
}

} // namespace

ExitAlerts::ExitAlerts(QObject* parent, int gatherMs, int quietMs, Clock clock)
    : QObject(parent)
    , m_quietMs(quietMs)
    , m_clock(std::move(clock))
{
    // Without a given clock, time is milliseconds since construction. Only differences between
    // readings are used.
    if (!m_clock) {
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        m_clock = [started] { return started->elapsed(); };
    }
    m_gather.setSingleShot(true);
    setGatherInterval(gatherMs);
    connect(&m_gather, &QTimer::timeout, this, &ExitAlerts::showGathered);
}

void ExitAlerts::setGatherInterval(int ms)
{
    m_gather.setInterval(ms);
}

void ExitAlerts::serviceEnded(const QString& id, const QString& name, const ServiceStatus& status)
{
    const qint64 now = m_clock();
    const auto last = m_lastEnd.constFind(id);
    // The quiet time runs from the previous end, even one that was not told. With m_quietMs at
    // 60000 and ends at 0, 50000 and 100000, the third still belongs to the burst, being 50000
    // after the second.
    const bool quietBefore = last == m_lastEnd.constEnd() || now - *last >= m_quietMs;
    m_lastEnd.insert(id, now);
    // A service already queued keeps one entry with its newest status. Three ends while gathering
    // give one line with a count of 3.
    for (Pending& pending : m_pending) {
        if (pending.id == id) {
            pending.name = name;
            pending.status = status;
            ++pending.ends;
            return;
        }
    }
    // Another end of a burst already told of; its end by giving up is news all the same.
    if (!quietBefore && status.state != State::GaveUp)
        return;
    gather(id, name, status);
}

void ExitAlerts::launchFailed(const QString& id, const QString& name, const ServiceStatus& status)
{
    // Retries that keep failing are told once, until serviceStarted clears the id.
    if (m_failedTold.contains(id))
        return;
    m_failedTold.insert(id);
    gather(id, name, status);
}

void ExitAlerts::serviceStarted(const QString& id)
{
    m_failedTold.remove(id);
}

void ExitAlerts::gather(const QString& id, const QString& name, const ServiceStatus& status)
{
    m_pending.append({ id, name, status, 1 });
    // A running timer is not restarted, so a steady stream of ends cannot postpone the alert.
    if (!m_gather.isActive())
        m_gather.start();
}

void ExitAlerts::showGathered()
{
    if (m_pending.isEmpty())
        return;
    // The queue is emptied before the signal goes out, so an end reported from a connected slot
    // starts a new batch.
    const QVector<Pending> gathered = std::exchange(m_pending, {});
    const qint64 now = m_clock();
    // Entries this old would pass the quiet test anyway, so dropping them changes no decision and
    // keeps the map small.
    for (auto it = m_lastEnd.begin(); it != m_lastEnd.end();)
        it = now - it.value() >= m_quietMs ? m_lastEnd.erase(it) : std::next(it);

    // One service that gave up marks the whole alert, even if it falls beyond the listed ones.
    bool gaveUp = false;
    for (const Pending& end : gathered)
        gaveUp = gaveUp || end.status.state == State::GaveUp;
    if (gathered.size() == 1) {
        const Pending& end = gathered.constFirst();
        QString title;
        if (end.status.state == State::GaveUp)
            title = tr("服务已放弃重启：%1");
        else if (end.status.state == State::Failed || end.status.state == State::Retrying)
            title = tr("服务未能启动：%1");
        else
            title = tr("服务意外退出：%1");
        QStringList lines { endLine(end.status, end.ends) };
        lines += end.status.lastLines;
        emit alert(title.arg(end.name), lines.join(QLatin1Char('\n')), gaveUp);
        return;
    }
    QStringList lines;
    // With kListed + 2 services, the first kListed get a line each and a last line counts the
    // other 2.
    for (int i = 0; i < gathered.size() && i < kListed; ++i)
        lines << gathered.at(i).name + tr("：") + endLine(gathered.at(i).status, gathered.at(i).ends);
    if (gathered.size() > kListed)
        lines << tr("还有 %1 个服务").arg(gathered.size() - kListed);
    emit alert(tr("%1 个服务意外退出").arg(gathered.size()), lines.join(QLatin1Char('\n')), gaveUp);
}
