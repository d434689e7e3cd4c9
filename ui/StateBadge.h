#pragma once

#include "ServiceStatus.h"

#include <QColor>
#include <QLabel>

// A service's state as a coloured badge on its row, with what ended the last run on hover.
class StateBadge final : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StateBadge)

public:
    enum class Kind { Running, Waiting, Failed, Stopped, Unhealthy };

    explicit StateBadge(QWidget* parent = nullptr);

    // The one place a supervisor state becomes a badge: a new state is one more case here.
    static Kind kindOf(ServiceStatus::State state);
    // As the state has it, but a running service its health check finds unhealthy.
    static Kind kindOf(const ServiceStatus& status);
    // The badge's fill; its text is white on every one of them.
    static QColor colour(Kind kind);
    static QColor textColour() { return Qt::white; }

    // waitingForName names the dependency a blocked service waits for.
    void setStatus(const ServiceStatus& status, const QString& waitingForName = QString());
    Kind kind() const { return m_kind; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind m_kind = Kind::Stopped;
};
