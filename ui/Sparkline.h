#pragma once

#include <QPolygonF>
#include <QVector>
#include <QWidget>

// A running service's processor and memory use over the last minutes, one sample a pass of the sampler.
class Sparkline final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Sparkline)

public:
    // Two minutes at one sample a second.
    static constexpr int kSamples = 120;

    explicit Sparkline(QWidget* parent = nullptr);

    // A processor share below 0 (the first pass, nothing to compare with) is left out of its line.
    void addSample(double cpuPercent, qint64 residentBytes);
    void clear();
    const QVector<double>& cpuSeries() const { return m_cpu; }
    const QVector<double>& memorySeries() const { return m_memory; }

    // The line of a series in area: the newest sample at the right edge, one step per sample slot, 0 at the bottom
    // and top at the top (the series' own largest when top is 0 or less).
    static QPolygonF points(const QVector<double>& series, const QRectF& area, double top);

    QSize sizeHint() const override { return { 80, 24 }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static void push(QVector<double>& series, double value);

    QVector<double> m_cpu;
    QVector<double> m_memory;
};
