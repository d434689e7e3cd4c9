/*
 * Checks the switch in its drawn styles and its picture style: what it signals, where its knob
 * travels, and what it paints. Mouse clicks toggle it, emit checkedChanged and start a timer that
 * moves the knob, while setChecked() changes the state with neither signal nor animation. The
 * picture tests render the switch to an image and hold it against the source picture with
 * mismatchesWithPicture(), which relies on blockMean() and near(). The timer is found as a child
 * object, so it has to remain a QTimer owned by the button.
 */
#include "SwitchButton.h"

#include "MouseInput.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace
{

// Draws onto a transparent image with no render flags, which leaves out the window background.
// Pixels the switch does not paint therefore keep an alpha of 0, and the checks for empty areas
// depend on that.
QImage render(SwitchButton& button)
{
    QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    button.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// Premultiplied mean of the source block that one pixel of the picture scaled to size covers.
QRgb blockMean(const QImage& source, const QSize& scaled, int x, int y, int* spread)
{
    // Maps one scaled pixel back to a half-open range of source pixels. With a source 579 wide
    // scaled to 50, x = 1 covers 11 up to, but not including, 23. The qMax keeps at least one
    // pixel in the range when the picture is enlarged, so n below is not zero.
    const int x0 = x * source.width() / scaled.width();
    const int x1 = qMax(x0 + 1, (x + 1) * source.width() / scaled.width());
    const int y0 = y * source.height() / scaled.height();
    const int y1 = qMax(y0 + 1, (y + 1) * source.height() / scaled.height());
    qint64 sum[4] = {};
    int low[4] = { 255, 255, 255, 255 };
    int high[4] = {};
    for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx) {
            const QRgb p = source.pixel(sx, sy);
            const int channels[4] = { qAlpha(p), qRed(p), qGreen(p), qBlue(p) };
            for (int c = 0; c < 4; ++c) {
                sum[c] += channels[c];
                low[c] = qMin(low[c], channels[c]);
                high[c] = qMax(high[c], channels[c]);
            }
        }
    }
    *spread = 0;
    // The spread is the widest range found in any one channel. A large value means the block holds
    // an edge.
    for (int c = 0; c < 4; ++c)
        *spread = qMax(*spread, high[c] - low[c]);
    const qint64 n = qint64(x1 - x0) * (y1 - y0);
    // The sums are kept in the order alpha, red, green, blue, while qRgba() takes alpha last.
    return qRgba(int(sum[1] / n), int(sum[2] / n), int(sum[3] / n), int(sum[0] / n));
}

// Compares channel by channel, so a large difference in one is not averaged away by the others.
bool near(QRgb a, QRgb b, int tolerance)
{
    return qAbs(qAlpha(a) - qAlpha(b)) <= tolerance && qAbs(qRed(a) - qRed(b)) <= tolerance
        && qAbs(qGreen(a) - qGreen(b)) <= tolerance && qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Scaled to the widget's width keeping its aspect ratio, the picture is drawn one pixel up and
// left of the corner. Compares a grid of pixels with the source areas they stand for, leaving
// out those whose area holds an edge (the scaler's weighting decides them), and checks that
// nothing is drawn below the scaled picture. Returns the number of pixels that differ.
int mismatchesWithPicture(const QImage& rendered, const QImage& picture)
{
    // Brought to the format render() produces, so that both sides hold premultiplied values.
    const QImage source = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A 579 × 262 picture in a 50 × 24 switch is limited by the width and becomes 50 × 22.
    const QSize scaled = source.size().scaled(rendered.size(), Qt::KeepAspectRatio);
    constexpr int kTolerance = 12;
    int compared = 0;
    int mismatches = 0;
    // Starting at 1 keeps x - 1 and y - 1 inside the rendered image. For a picture scaled to 50 ×
    // 22 the grid has 16 columns and 7 rows, 112 pixels at most.
    for (int y = 1; y < scaled.height() - 1; y += 3) {
        for (int x = 1; x < scaled.width() - 1; x += 3) {
            int spread = 0;
            const QRgb expected = blockMean(source, scaled, x, y, &spread);
            if (spread > 40)
                continue;
            ++compared;
            if (!near(rendered.pixel(x - 1, y - 1), expected, kTolerance))
                ++mismatches;
        }
    }
    // Since the picture sits one pixel up, its last row lands on scaled.height() - 2. Everything
    // from the next row down has to be transparent.
    for (int y = scaled.height() - 1; y < rendered.height(); ++y) {
        for (int x = 0; x < rendered.width(); ++x) {
            if (qAlpha(rendered.pixel(x, y)) != 0)
                ++mismatches;
        }
    }
    // A picture too busy to compare anywhere counts as a failure rather than a pass.
    return compared >= 10 ? mismatches : -1;
}

} // namespace

class TestSwitchButton final : public QObject
{
    Q_OBJECT

private slots:
    void pressesSignalOnceEach();
    void setCheckedIsSilent();
    void knobTravelsToStyleTarget_data();
    void knobTravelsToStyleTarget();
    void resizeMovesOnKnobWithoutAnimation();
    void textRectangles();
    void pictureStyleDrawsResourcePictures();
    void pictureStyleFollowsState();
    void pendingFadesTheSwitchSilently();
};

// Left and right clicks both toggle the switch. A double click counts as two presses, so it
// signals on, then off, and ends where it began.
void TestSwitchButton::pressesSignalOnceEach()
{
    SwitchButton button;
    button.setFixedSize(50, 24);
    QSignalSpy spy(&button, &SwitchButton::checkedChanged);

    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QVERIFY(button.isChecked());

    QTest::mouseClick(&button, Qt::RightButton);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toBool(), false);

    // Cleared so that the indexes below count from the double click.
    spy.clear();
    doubleClickOn(&button);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QCOMPARE(spy.at(1).at(0).toBool(), false);
    QVERIFY(!button.isChecked());
}

void TestSwitchButton::setCheckedIsSilent()
{
    SwitchButton button;
    button.setFixedSize(50, 24);
    // This style has a target other than 0 when on, so a knob left behind would show in the last
    // check.
    button.setButtonStyle(SwitchButton::RectStyle);
    QSignalSpy spy(&button, &SwitchButton::checkedChanged);
    auto* timer = button.findChild<QTimer*>();
    QVERIFY(timer);

    button.setChecked(true);
    QVERIFY(button.isChecked());
    button.setChecked(true);
    button.setChecked(false);
    QVERIFY(!button.isChecked());
    QCOMPARE(spy.count(), 0);
    QVERIFY(!timer->isActive());
    QCOMPARE(button.sliderPosition(), 0);
}

void TestSwitchButton::knobTravelsToStyleTarget_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("target");

    // The target is where the knob rests when on. In the rectangular style it is half the width,
    // rounded up: 175 gives 88.
    QTest::newRow("rect") << int(SwitchButton::RectStyle) << 50 << 25;
    QTest::newRow("knob in track") << int(SwitchButton::KnobInTrack) << 50 << 26;
    QTest::newRow("knob over track") << int(SwitchButton::KnobOverTrack) << 50 << 28;
    QTest::newRow("rect, narrow") << int(SwitchButton::RectStyle) << 30 << 15;
    QTest::newRow("rect, wide") << int(SwitchButton::RectStyle) << 175 << 88;
    // A picture has no knob to move, so its target stays 0, yet a click still starts the timer,
    // which then has to stop by itself.
    QTest::newRow("picture") << int(SwitchButton::ImageStyle) << 50 << 0;
}

void TestSwitchButton::knobTravelsToStyleTarget()
{
    QFETCH(int, style);
    QFETCH(int, width);
    QFETCH(int, target);

    SwitchButton button;
    button.setFixedSize(width, 24);
    button.setButtonStyle(SwitchButton::ButtonStyle(style));
    auto* timer = button.findChild<QTimer*>();

    QTest::mouseClick(&button, Qt::LeftButton);
    // The target changes at once with the click, whereas the slider position follows in timer
    // steps and needs the event loop that QTRY_COMPARE runs.
    QCOMPARE(button.targetPosition(), target);
    QVERIFY(timer->isActive());
    QTRY_COMPARE(button.sliderPosition(), target);
    QTRY_VERIFY(!timer->isActive());

    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(button.targetPosition(), 0);
    QTRY_COMPARE(button.sliderPosition(), 0);
    QTRY_VERIFY(!timer->isActive());
}

void TestSwitchButton::resizeMovesOnKnobWithoutAnimation()
{
    SwitchButton button;
    button.resize(50, 24);
    // Qt holds back resize events for a hidden widget, so the switch must be shown for resize() to
    // take effect at once.
    button.show();
    button.setButtonStyle(SwitchButton::KnobInTrack);
    QTest::mouseClick(&button, Qt::LeftButton);
    QTRY_COMPARE(button.sliderPosition(), 26);
    QTRY_VERIFY(!button.findChild<QTimer*>()->isActive());

    button.resize(100, 30);
    // In this style the knob rests at width less height: 50 - 24 = 26 before, 100 - 30 = 70 now.
    // It has to be there directly after the resize, with no timer running.
    QCOMPARE(button.sliderPosition(), 70);
    QVERIFY(!button.findChild<QTimer*>()->isActive());

    button.setChecked(false);
    button.resize(60, 30);
    QCOMPARE(button.sliderPosition(), 0);
}

void TestSwitchButton::textRectangles()
{
    SwitchButton button;
    button.setFixedSize(50, 24);
    // Off, the text spans x 25 to 47 and leaves two pixels free on the right. On, it starts at the
    // left edge and ends at x 28.
    QCOMPARE(button.textRect(), QRect(25, 0, 23, 24));
    button.setChecked(true);
    QCOMPARE(button.textRect(), QRect(0, 0, 29, 24));
}

void TestSwitchButton::pictureStyleDrawsResourcePictures()
{
    const QImage offPicture(QStringLiteral(":/Hostdesk/Resources/switch_off.png"));
    const QImage onPicture(QStringLiteral(":/Hostdesk/Resources/switch_on.png"));
    QVERIFY(!offPicture.isNull());
    QVERIFY(!onPicture.isNull());

    SwitchButton button;
    button.setFixedSize(50, 24);
    // No style is set here, so this also checks that pictures are the default.
    QCOMPARE(mismatchesWithPicture(render(button), offPicture), 0);
    button.setChecked(true);
    QCOMPARE(mismatchesWithPicture(render(button), onPicture), 0);
}

void TestSwitchButton::pictureStyleFollowsState()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString offPath = dir.filePath(QStringLiteral("off.png"));
    const QString onPath = dir.filePath(QStringLiteral("on.png"));
    QImage offPicture(579, 262, QImage::Format_ARGB32);
    // With one plain colour no block holds an edge, so no grid pixel is skipped.
    offPicture.fill(QColor(200, 30, 30));
    QImage onPicture(579, 262, QImage::Format_ARGB32);
    onPicture.fill(QColor(30, 30, 200));
    QVERIFY(offPicture.save(offPath));
    QVERIFY(onPicture.save(onPath));

    SwitchButton button;
    button.setFixedSize(50, 24);
    button.setImage(offPath, onPath);
    QCOMPARE(mismatchesWithPicture(render(button), offPicture), 0);
    QTest::mouseClick(&button, Qt::LeftButton);
    // Compared straight after the click: the picture changes with the state and does not wait for
    // the timer.
    QCOMPARE(mismatchesWithPicture(render(button), onPicture), 0);

    // The switch is still on, so the missing file is the one it would draw. It has to paint
    // nothing rather than keep the earlier picture.
    button.setImage(offPath, dir.filePath(QStringLiteral("missing.png")));
    const QImage nothing = render(button);
    for (int y = 0; y < nothing.height(); ++y)
        for (int x = 0; x < nothing.width(); ++x)
            QCOMPARE(qAlpha(nothing.pixel(x, y)), 0);
}

// A stop under way: the same picture at a fraction of its opacity, in either position, and nothing emitted.
void TestSwitchButton::pendingFadesTheSwitchSilently()
{
    SwitchButton button;
    button.setFixedSize(50, 24);
    QSignalSpy changes(&button, &SwitchButton::checkedChanged);
    for (const bool on : { false, true }) {
        button.setChecked(on);
        const QImage plain = render(button);
        button.setPending(true);
        QVERIFY(button.isPending());
        QCOMPARE(button.isChecked(), on);
        const QImage faded = render(button);
        int opaque = 0;
        for (int y = 0; y < plain.height(); ++y) {
            for (int x = 0; x < plain.width(); ++x) {
                const int alpha = qAlpha(plain.pixel(x, y));
                // Faint edge pixels are left out, and the count of the rest below keeps the loop
                // from passing without comparing anything.
                if (alpha < 200)
                    continue;
                ++opaque;
                // Pending leaves two fifths of the opacity: an alpha of 255 becomes 102, give or
                // take 3 for rounding.
                QVERIFY2(qAbs(qAlpha(faded.pixel(x, y)) - alpha * 2 / 5) <= 3, qPrintable(QString::number(alpha)));
            }
        }
        QVERIFY(opaque > 100);
        button.setPending(false);
        // Exact equality: ending the pending state must leave no trace in the drawing.
        QCOMPARE(render(button), plain);
    }
    QCOMPARE(changes.count(), 0);
}

QTEST_MAIN(TestSwitchButton)
#include "tst_SwitchButton.moc"
