/*
 * Keeps the latest samples of two series and draws them as lines over each other. addSample()
 * appends and asks for a repaint, and paintEvent() has points() turn each series into a line on
 * its own scale, so the heights of the two lines do not compare.
 */
#include "Sparkline.h"

#include <QPainter>

#include <algorithm>

Sparkline::Sparkline(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void Sparkline::push(QVector<double>& series, double value)
{
    series.append(value);
    if (series.size() > kSamples)
        series.remove(0, series.size() - kSamples);
}

void Sparkline::addSample(double cpuPercent, qint64 residentBytes)
{
    // The processor series can thus be shorter than the memory series; both still end at the right
    // edge.
    if (cpuPercent >= 0)
        push(m_cpu, cpuPercent);
    push(m_memory, double(residentBytes));
    update();
}

void Sparkline::clear()
{
    m_cpu.clear();
    m_memory.clear();
    update();
}

QPolygonF Sparkline::points(const QVector<double>& series, const QRectF& area, double top)
{
    QPolygonF line;
    if (series.isEmpty())
        return line;
    if (top <= 0)
        top = *std::max_element(series.cbegin(), series.cend());
    // 120 samples span 119 steps: in an area 238 wide a step is 2, and the oldest of three samples
    // lies 4 left of the edge.
    const double step = area.width() / (kSamples - 1);
    const double right = area.right();
    const int count = series.size();
    line.reserve(count);
    for (int i = 0; i < count; ++i) {
        // A series of zeros leaves top at 0; its line lies at the bottom instead of dividing by
        // it.
        const double share = top > 0 ? qBound(0.0, series.at(i) / top, 1.0) : 0.0;
        line << QPointF(right - step * (count - 1 - i), area.bottom() - share * area.height());
    }
    return line;
}

void Sparkline::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(1.5, 2.5, -1.5, -2.5);
    // A processor share is drawn against a whole core at least, so an idle service lies flat.
    const double cpuTop = m_cpu.isEmpty() ? 100.0 : qMax(100.0, *std::max_element(m_cpu.cbegin(), m_cpu.cend()));
    painter.setPen(QPen(QColor(0x1f, 0x6f, 0xc5), 1.2));
    painter.drawPolyline(points(m_memory, area, 0));
    painter.setPen(QPen(QColor(0x1a, 0x7f, 0x37), 1.2));
    painter.drawPolyline(points(m_cpu, area, cpuTop));
}
