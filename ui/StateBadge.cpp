/*
 * Shows a service's status as a pill with a short text and a tooltip. setStatus() sets kind, text
 * and tooltip together from one status, and paintEvent() draws from the stored kind and the
 * label's text, in place of QLabel's own painting.
 */
#include "StateBadge.h"

#include "StatusText.h"

#include <QPainter>
#include <QStringList>

StateBadge::StateBadge(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
}

// There is no default label, so a compiler that checks enum switches can point out a state without
// a case.
StateBadge::Kind StateBadge::kindOf(ServiceStatus::State state)
{
    using State = ServiceStatus::State;
    switch (state) {
    case State::Running:
        return Kind::Running;
    case State::Starting:
    case State::Readying:
    case State::Waiting:
    case State::Blocked:
    case State::Stopping:
        return Kind::Waiting;
    case State::GaveUp:
    case State::Failed:
    case State::Retrying:
        return Kind::Failed;
    case State::Stopped:
        break;
    }
    return Kind::Stopped;
}

StateBadge::Kind StateBadge::kindOf(const ServiceStatus& status)
{
    // The health flag counts just while running: a service that is stopping with it still set
    // shows as Waiting.
    if (status.unhealthy && status.state == ServiceStatus::State::Running)
        return Kind::Unhealthy;
    return kindOf(status.state);
}

// Dark enough that white text on each stands out at 4.5:1 or more.
QColor StateBadge::colour(Kind kind)
{
    switch (kind) {
    case Kind::Running:
        return QColor(0x1a, 0x7f, 0x37);
    case Kind::Waiting:
        return QColor(0x9a, 0x5b, 0x00);
    case Kind::Failed:
        return QColor(0xc0, 0x1c, 0x28);
    case Kind::Unhealthy:
        return QColor(0xa3, 0x00, 0x5c);
    case Kind::Stopped:
        break;
    }
    return QColor(0x63, 0x63, 0x63);
}

void StateBadge::setStatus(const ServiceStatus& status, const QString& waitingForName)
{
    m_kind = kindOf(status);
    setText(StatusText::state(status, waitingForName));
    // One entry per reason that applies, joined by line breaks; with none the tooltip is set
    // empty, which clears the last one.
    QStringList reason;
    // The whole name, as the badge may cut it short.
    if (status.state == ServiceStatus::State::Blocked && !waitingForName.isEmpty())
        reason << tr("等待依赖：%1").arg(waitingForName);
    // The health text goes in last, so a %1 inside it is not taken for a place marker.
    if (m_kind == Kind::Unhealthy)
        reason << (status.healthText.isEmpty()
                       ? tr("健康检查连续失败 %1 次").arg(status.healthFailuresInRow)
                       : tr("健康检查连续失败 %1 次：%2").arg(status.healthFailuresInRow).arg(status.healthText));
    if (status.hasExited)
        reason << tr("上次") + StatusText::lastExit(status);
    if (!status.lastLines.isEmpty())
        reason << tr("最后的输出：\n") + status.lastLines.join(QLatin1Char('\n'));
    setToolTip(reason.join(QLatin1Char('\n')));
    update();
}

void StateBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // With a font 15 high in a widget 30 high, height is 21 and the pill starts at 5. The half
    // pixels keep its smoothed edge inside the widget.
    const int height = qMin(this->height(), fontMetrics().height() + 6);
    const QRectF pill(0.5, (this->height() - height) / 2.0 + 0.5, width() - 1.0, height - 1.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour(m_kind));
    painter.drawRoundedRect(pill, height / 2.0, height / 2.0);
    painter.setPen(textColour());
    // Cut to 8 pixels less than the width, which leaves 4 free at either end.
    painter.drawText(pill, Qt::AlignCenter, fontMetrics().elidedText(text(), Qt::ElideRight, width() - 8));
}
