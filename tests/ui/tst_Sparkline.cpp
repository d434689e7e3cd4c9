/*
 * Checks how a sparkline turns samples into points and how it keeps its two series. The geometry
 * is tested through the static points(), with no widget, and the sample window through addSample()
 * and clear() on a real one.
 */
#include "Sparkline.h"

#include <QtTest>

class TestSparkline final : public QObject
{
    Q_OBJECT

private slots:
    void pointsOfAFedSeries_data();
    void pointsOfAFedSeries();
    void keepsTheNewestSamples();
};

using Series = QVector<double>;
using Points = QVector<QPointF>;
Q_DECLARE_METATYPE(Series)
Q_DECLARE_METATYPE(Points)

void TestSparkline::pointsOfAFedSeries_data()
{
    QTest::addColumn<Series>("series");
    QTest::addColumn<double>("top");
    QTest::addColumn<Points>("points");

    // An area of 119 × 10 from (0, 0): one pixel a slot, the newest at x 119.
    QTest::newRow("empty") << Series {} << 100.0 << Points {};
    // Half of the top gives half of the height: 10 - 50 / 100 * 10 = 5.
    QTest::newRow("one sample, at the right edge") << Series { 50 } << 100.0 << Points { { 119, 5 } };
    QTest::newRow("rising, against a fixed top")
        << Series { 0, 25, 100 } << 100.0 << Points { { 117, 10 }, { 118, 7.5 }, { 119, 0 } };
    // A top of 0 means the largest sample sets the scale: 4 is the top, so 2 lies at y 5.
    QTest::newRow("its own largest as the top") << Series { 2, 4 } << 0.0 << Points { { 118, 5 }, { 119, 0 } };
    QTest::newRow("above the top, held at it") << Series { 250 } << 100.0 << Points { { 119, 0 } };
    // Here the largest sample is 0 as well, so there is no scale to divide by.
    QTest::newRow("all zero lies on the bottom") << Series { 0, 0 } << 0.0 << Points { { 118, 10 }, { 119, 10 } };
}

void TestSparkline::pointsOfAFedSeries()
{
    QFETCH(Series, series);
    QFETCH(double, top);
    QFETCH(Points, points);
    // kSamples slots have kSamples - 1 gaps, hence one pixel a slot.
    QCOMPARE(Sparkline::points(series, QRectF(0, 0, Sparkline::kSamples - 1, 10), top), QPolygonF(points));
}

// Samples beyond the window drop off the left; a first pass without a processor share adds memory only.
void TestSparkline::keepsTheNewestSamples()
{
    Sparkline line;
    line.addSample(-1, 10);
    QVERIFY(line.cpuSeries().isEmpty());
    QCOMPARE(line.memorySeries(), Series { 10 });
    // Feeds 0 to kSamples + 4, so 0 to 4 drop off and 5 becomes the first.
    for (int i = 0; i < Sparkline::kSamples + 5; ++i)
        line.addSample(i, 100 + i);
    QCOMPARE(line.cpuSeries().size(), Sparkline::kSamples);
    QCOMPARE(line.cpuSeries().first(), 5.0);
    QCOMPARE(line.cpuSeries().last(), double(Sparkline::kSamples + 4));
    QCOMPARE(line.memorySeries().size(), Sparkline::kSamples);
    line.clear();
    QVERIFY(line.cpuSeries().isEmpty() && line.memorySeries().isEmpty());
}

QTEST_MAIN(TestSparkline)
#include "tst_Sparkline.moc"
