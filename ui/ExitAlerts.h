#pragma once

#include "ServiceStatus.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVector>

#include <functional>

// Turns the ends nobody asked for into tray balloons without flooding the tray: the ends of a moment are gathered
// into one balloon, and a service that keeps ending (a crash loop) is told of once, until it has been quiet for a
// while; giving up is always told.
class ExitAlerts final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ExitAlerts)

public:
    // Milliseconds on a steady clock.
    using Clock = std::function<qint64()>;

    static constexpr int kGatherMs = 1000;
    static constexpr int kQuietMs = 60000;
    // Services named one by one in a balloon; the others are counted.
    static constexpr int kListed = 5;

    explicit ExitAlerts(QObject* parent = nullptr, int gatherMs = kGatherMs, int quietMs = kQuietMs,
                        Clock clock = Clock());

    // How long the first end waits for others to share its balloon.
    void setGatherInterval(int ms);
    // status is the one that followed the end: Waiting, Stopped, Failed or GaveUp, with the end's code and lines.
    void serviceEnded(const QString& id, const QString& name, const ServiceStatus& status);
    // status is Failed or Retrying, with the reason. Told once, not at every retry, until the service has started.
    void launchFailed(const QString& id, const QString& name, const ServiceStatus& status);
    void serviceStarted(const QString& id);

signals:
    void alert(const QString& title, const QString& text, bool gaveUp);

private:
    struct Pending {
        QString id;
        QString name;
        ServiceStatus status;
        int ends = 0;
    };

    void gather(const QString& id, const QString& name, const ServiceStatus& status);
    void showGathered();

    const int m_quietMs;
    Clock m_clock;
    QTimer m_gather;
    QVector<Pending> m_pending;
    QHash<QString, qint64> m_lastEnd; // of each service that ended within the quiet time
    QSet<QString> m_failedTold; // services whose failed launch has been told of since they last started
};
