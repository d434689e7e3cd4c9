// Draws the product's pictures (logo, tray icon, switch, row glyphs) as PNG files.
// Usage: tendwell_drawpictures OUTPUT_FOLDER (the pictures, and the application icon under icons/hicolor/)
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLineF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRadialGradient>
#include <QStringList>
#include <QTextStream>
#include <QTransform>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace
{

// Each drawing function builds its shapes as filled outlines, paints them into a transparent image
// of its own and hands that back, so no painting state passes from one picture to the next. The
// mark's tile, gradients and sprout are shared by paintMark() and markSvg(), so changing them
// alters the logo, the PNG icons and the SVG together. main() draws the fixed set and saves it,
// then draws the icon afresh for the theme's sizes, and writes the SVG last. The first folder or
// file that fails ends the run; what was written before it stays.
const QColor kInk(0x1F, 0x2D, 0x3D);
const QColor kSlate(0x4A, 0x5B, 0x6D);
const QColor kBlueLight(0x4F, 0xAE, 0xFF);
const QColor kBlue(0x2B, 0x8A, 0xE6);
const QColor kTeal(0x1C, 0xB0, 0x97);
const QColor kRed(0xE0, 0x57, 0x4E);

// A new QImage holds whatever was in its memory, so it has to be filled before anything is
// painted. Premultiplied alpha suits QPainter's blending; main() converts to plain ARGB before
// saving.
QImage blankImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// To be called once on each new painter. Without NoPen, drawEllipse() would add a thin black
// outline to the knob, its shadow and the title bar's dots.
void beginPainting(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
}

// Turns a centre line into the outline of its ink, half of width on either side, so that it can be
// united, cut and filled like any other shape. simplified() merges the stroke's overlaps with
// itself. The miter limit matters only for MiterJoin, which letterW() asks for.
QPainterPath stroked(const QPainterPath& centreLine, qreal width, Qt::PenCapStyle cap = Qt::FlatCap,
                     Qt::PenJoinStyle join = Qt::RoundJoin)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(join);
    stroker.setMiterLimit(10);
    return stroker.createStroke(centreLine).simplified();
}

// A leaf is two mirrored curves between base and tip. across stands at right angles to the leaf
// and is bulge times its length: from (0,0) to (10,0) with bulge 0.4 it is (0,4), so one side
// bends through (1,4) and (6,3.6), the other through (6,-3.6) and (1,-4). The fullest part thus
// lies nearer the base.
QPainterPath leaf(QPointF base, QPointF tip, qreal bulge)
{
    const QPointF along = tip - base;
    const QPointF across(-along.y() * bulge, along.x() * bulge);
    QPainterPath path(base);
    path.cubicTo(base + along * 0.1 + across, tip - along * 0.4 + across * 0.9, tip);
    path.cubicTo(tip - along * 0.4 - across * 0.9, base + along * 0.1 - across, base);
    path.closeSubpath();
    return path;
}

// The product mark on a 48-unit grid: a tile holding a sprout, the tended thing. Painted, and written as SVG, from
// the same figures.
struct GradientStop {
    // Position along the gradient's line, from 0 at its start to 1 at its end.
    qreal at;
    QColor color;
};

// Leaves a margin of one unit on all four sides of the 48-unit grid.
const QRectF kTile(1, 1, 46, 46);
const qreal kTileRadius = 11;
const QLineF kTileFillLine(4, 2, 44, 46);
const std::vector<GradientStop> kTileFill { { 0, kBlueLight }, { 0.55, kBlue }, { 1, kTeal } };
// The white sheen fades out at y = 30. Below that the gradient goes on with its last stop, which
// is fully transparent, so the lower part of the tile keeps its plain fill.
const QLineF kSheenLine(0, 1, 0, 30);
const std::vector<GradientStop> kSheen { { 0, QColor(255, 255, 255, 46) }, { 1, QColor(255, 255, 255, 0) } };

QLinearGradient gradient(const QLineF& line, const std::vector<GradientStop>& stops)
{
    QLinearGradient fill(line.p1(), line.p2());
    for (const GradientStop& stop : stops)
        fill.setColorAt(stop.at, stop.color);
    return fill;
}

// Stem, ground line and both leaves are united into one path, so that a single fill covers them
// and the SVG needs only one path element.
QPainterPath sprout()
{
    QPainterPath stem(QPointF(24, 37));
    stem.cubicTo(QPointF(24, 32), QPointF(23.4, 28.5), QPointF(24.4, 24));
    QPainterPath ground(QPointF(15, 37.5));
    ground.quadTo(QPointF(24, 35.5), QPointF(33, 37.5));
    QPainterPath shape = stroked(stem, 4, Qt::RoundCap).united(stroked(ground, 3.6, Qt::RoundCap));
    shape = shape.united(leaf(QPointF(23.8, 28.5), QPointF(10.5, 20), 0.42));
    return shape.united(leaf(QPointF(24.2, 25), QPointF(37.5, 11), 0.4));
}

// Maps the 48-unit grid onto box: the logo's 60-pixel box gives a scale of 1.25. Width and height
// scale separately, so a box that is not square would stretch the mark. The saved state is
// restored because drawLogo() goes on painting in image coordinates.
void paintMark(QPainter& painter, const QRectF& box)
{
    painter.save();
    painter.translate(box.topLeft());
    painter.scale(box.width() / 48.0, box.height() / 48.0);

    QPainterPath tile;
    tile.addRoundedRect(kTile, kTileRadius, kTileRadius);
    painter.fillPath(tile, gradient(kTileFillLine, kTileFill));
    // The sheen is half transparent and has to come after the tile's fill and before the sprout,
    // which stays pure white.
    painter.fillPath(tile, gradient(kSheenLine, kSheen));
    painter.fillPath(sprout(), Qt::white);
    painter.restore();
}

// QString::number() ignores the user's locale, so the decimal separator is a point, as SVG
// requires.
QString svgNumber(qreal value)
{
    return QString::number(value, 'g', 6);
}

// The line is given in the drawing's own units (userSpaceOnUse), as QPainter takes it, not as
// fractions of the filled shape. color.name() leaves the alpha out, so it is written as
// stop-opacity: the sheen's 46 of 255 becomes 0.180392.
QString svgGradient(const char* id, const QLineF& line, const std::vector<GradientStop>& stops)
{
    QString text = QStringLiteral("<linearGradient id=\"%1\" gradientUnits=\"userSpaceOnUse\" x1=\"%2\" y1=\"%3\" "
                                  "x2=\"%4\" y2=\"%5\">")
                       .arg(QLatin1String(id), svgNumber(line.x1()), svgNumber(line.y1()), svgNumber(line.x2()),
                            svgNumber(line.y2()));
    for (const GradientStop& stop : stops)
        text += QStringLiteral("<stop offset=\"%1\" stop-color=\"%2\" stop-opacity=\"%3\"/>")
                    .arg(svgNumber(stop.at), stop.color.name(), svgNumber(stop.color.alphaF()));
    return text + QStringLiteral("</linearGradient>");
}

// Qt stores a cubic curve as three elements, of which only the first is marked as a curve, while
// SVG expects one C followed by three points. A curve through (1,4) and (6,3.6) to (10,0) comes
// out as "C1 4 6 3.6 10 0". No closing Z is written, which does no harm to a fill but would show
// in a stroke.
QString svgPathData(const QPainterPath& path)
{
    QStringList parts;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element element = path.elementAt(i);
        const QString point = svgNumber(element.x) + QLatin1Char(' ') + svgNumber(element.y);
        if (element.isMoveTo())
            parts << QStringLiteral("M") + point;
        else if (element.isLineTo())
            parts << QStringLiteral("L") + point;
        else if (element.isCurveTo())
            parts << QStringLiteral("C") + point;
        else
            parts << point; // the curve's second control point and its end
    }
    return parts.join(QLatin1Char(' '));
}

// The application icon at any size, for the desktop's icon theme.
QByteArray markSvg()
{
    const QPainterPath shape = sprout();
    // The two rectangles share places %3 to %7, so tile and sheen cannot drift apart. The ids
    // given to svgGradient() must match the url(#...) references. The path's own fill rule is
    // written out because SVG would otherwise assume nonzero.
    const QString svg
        = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" viewBox=\"0 0 48 48\">\n"
                         "<defs>%1%2</defs>\n"
                         "<rect x=\"%3\" y=\"%4\" width=\"%5\" height=\"%6\" rx=\"%7\" fill=\"url(#tile)\"/>\n"
                         "<rect x=\"%3\" y=\"%4\" width=\"%5\" height=\"%6\" rx=\"%7\" fill=\"url(#sheen)\"/>\n"
                         "<path fill=\"#ffffff\" fill-rule=\"%8\" d=\"%9\"/>\n"
                         "</svg>\n")
              .arg(svgGradient("tile", kTileFillLine, kTileFill), svgGradient("sheen", kSheenLine, kSheen),
                   svgNumber(kTile.x()), svgNumber(kTile.y()), svgNumber(kTile.width()), svgNumber(kTile.height()),
                   svgNumber(kTileRadius),
                   shape.fillRule() == Qt::OddEvenFill ? QStringLiteral("evenodd") : QStringLiteral("nonzero"),
                   svgPathData(shape));
    return svg.toUtf8();
}

QImage drawAppIcon(int size)
{
    QImage image = blankImage(size, size);
    QPainter painter(&image);
    beginPainting(painter);
    paintMark(painter, QRectF(0, 0, size, size));
    return image;
}

// Geometric monoline letters; each is built with its left ink edge at x = 0 and baseline y = 0.
struct Letter {
    // The strokes may overlap; placed() unites them before they are filled.
    std::vector<QPainterPath> strokes;
    qreal width = 0;
};

// Heights above the baseline, given as positive numbers. Since y grows downwards, the letters
// negate them: the top of a tall letter is at -ascent.
struct LetterMetrics {
    qreal xHeight;
    qreal ascent;
    qreal weight;
};

// The bar's centre line lies half a stroke below the top, so that its ink ends exactly at the
// ascent: with ascent 36 and weight 6 it runs at y = -33 and covers -36 to -30.
Letter letterT(const LetterMetrics& m)
{
    const qreal width = m.ascent * 0.64;
    QPainterPath bar(QPointF(0, -m.ascent + m.weight / 2));
    bar.lineTo(width, -m.ascent + m.weight / 2);
    QPainterPath stem(QPointF(width / 2, -m.ascent));
    stem.lineTo(width / 2, 0);
    return { { stroked(bar, m.weight), stroked(stem, m.weight) }, width };
}

// One stroke draws the crossbar from left to right and goes on counter-clockwise around the bowl
// for 312 degrees, which leaves a 48-degree opening at the lower right. With x-height 25 and
// weight 6 the radius is 9.5, and the ink spans 0 to 25.
Letter letterE(const LetterMetrics& m)
{
    const qreal r = (m.xHeight - m.weight) / 2;
    const QRectF bowl(m.weight / 2, -m.xHeight + m.weight / 2, 2 * r, 2 * r);
    QPainterPath path(QPointF(bowl.left(), bowl.center().y()));
    path.lineTo(bowl.right(), bowl.center().y());
    path.arcTo(bowl, 0, 312);
    return { { stroked(path, m.weight) }, m.xHeight };
}

Letter letterN(const LetterMetrics& m)
{
    const qreal width = m.xHeight * 0.86;
    const qreal r = (width - m.weight) / 2;
    QPainterPath stem(QPointF(m.weight / 2, -m.xHeight));
    stem.lineTo(m.weight / 2, 0);
    const QRectF arch(m.weight / 2, -m.xHeight + m.weight / 2, 2 * r, 2 * r);
    QPainterPath shoulder(QPointF(arch.left(), arch.center().y()));
    // A negative sweep goes clockwise: from the left end of the arch over its top to the right
    // end, where the right leg continues down to the baseline.
    shoulder.arcTo(arch, 180, -180);
    shoulder.lineTo(arch.right(), 0);
    return { { stroked(stem, m.weight), stroked(shoulder, m.weight) }, width };
}

// The stem's centre line touches the bowl's rightmost point, so bowl and stem share their right
// ink edge. With x-height 25 and weight 6, the stem stands at x = 22 and the ink ends at 25.
Letter letterD(const LetterMetrics& m)
{
    const qreal r = (m.xHeight - m.weight) / 2;
    QPainterPath bowl;
    bowl.addEllipse(QPointF(m.weight / 2 + r, -m.xHeight / 2), r, r);
    QPainterPath stem(QPointF(m.weight / 2 + 2 * r, -m.ascent));
    stem.lineTo(m.weight / 2 + 2 * r, 0);
    return { { stroked(bowl, m.weight), stroked(stem, m.weight) }, m.xHeight };
}

Letter letterW(const LetterMetrics& m)
{
    // Diagonals run past the x-height band and are cut by it, so the ends and vertices are flat.
    const qreal step = m.xHeight * 0.36;
    const qreal over = m.weight;
    const qreal slope = step / m.xHeight;
    // The first and last points lie on the outer diagonals prolonged by over. With x-height 25 and
    // weight 6 the line starts at (-2.16,-31) and still passes through (0,-25), so the cut leaves
    // a level end there.
    QPainterPath zigzag(QPointF(-over * slope, -m.xHeight - over));
    for (int i = 1; i <= 4; ++i)
        zigzag.lineTo(step * i, i % 2 ? 0 : -m.xHeight);
    zigzag.lineTo(step * 4 + over * slope, -m.xHeight - over);
    QPainterPath band;
    band.addRect(QRectF(-m.xHeight, -m.xHeight, 4 * m.xHeight, m.xHeight));
    QPainterPath ink = stroked(zigzag, m.weight * 1.04, Qt::FlatCap, Qt::MiterJoin).intersected(band);
    // The slanted edges put ink left of x = 0, so it is moved back to meet the rule for all
    // letters, and the width is measured from the ink that is left after the cut.
    const qreal left = ink.boundingRect().left();
    ink.translate(-left, 0);
    return { { ink }, ink.boundingRect().width() };
}

Letter letterL(const LetterMetrics& m)
{
    QPainterPath stem(QPointF(m.weight / 2, -m.ascent));
    stem.lineTo(m.weight / 2, 0);
    return { { stroked(stem, m.weight) }, m.weight };
}

QPainterPath placed(const Letter& letter, qreal x, qreal baseline)
{
    QPainterPath ink;
    for (const QPainterPath& stroke : letter.strokes)
        ink = ink.united(stroke);
    ink.translate(x, baseline);
    return ink;
}

// gapAfter may be negative: the logo's first letter uses -1, so that the next one tucks in under
// its bar.
struct LetterStep {
    Letter letter;
    qreal gapAfter;
};

// Sets the letters on baseline 0 from x onwards and leaves x behind the last letter's gap, so that
// a second call carries on where the first ended. A last gap of 0 makes x the right edge of the
// ink.
QPainterPath setWord(const std::vector<LetterStep>& steps, qreal& x)
{
    QPainterPath ink;
    for (const LetterStep& step : steps) {
        ink = ink.united(placed(step.letter, x, 0));
        x += step.letter.width + step.gapAfter;
    }
    return ink;
}

QImage drawLogo()
{
    const LetterMetrics m { 25, 36, 6 };
    qreal x = 0;
    // The two words are set apart only to be coloured apart. Their order matters, since x runs on
    // from one to the other; the 4.5 after the last letter is the gap between them.
    QPainterPath tend = setWord({ { letterT(m), -1 }, { letterE(m), 4 }, { letterN(m), 4 }, { letterD(m), 4.5 } }, x);
    QPainterPath well = setWord({ { letterW(m), 3 }, { letterE(m), 4.5 }, { letterL(m), 6 }, { letterL(m), 0 } }, x);

    const qreal markSize = 60;
    const qreal markGap = 16;
    // Centres mark, gap and words in the 300 pixels, rounded so that the mark's box starts on a
    // whole pixel. x is about 199 here, so left is 12 and the words begin at 88. Half the ascent
    // below the middle puts the baseline at 58 and the tall letters between 22 and 58.
    const qreal left = std::round((300 - markSize - markGap - x) / 2);
    const QPointF wordOrigin(left + markSize + markGap, 40 + m.ascent / 2);
    tend.translate(wordOrigin);
    well.translate(wordOrigin);

    QImage image = blankImage(300, 80);
    QPainter painter(&image);
    beginPainting(painter);
    paintMark(painter, QRectF(left, 10, markSize, markSize));
    painter.fillPath(tend, kInk);
    // Taken from the bounds after the word was moved into place; taken earlier, the gradient would
    // lie elsewhere in the image.
    QLinearGradient wellFill(well.boundingRect().topLeft(), well.boundingRect().bottomRight());
    wellFill.setColorAt(0, kBlue);
    wellFill.setColorAt(1, kTeal);
    painter.fillPath(well, wellFill);
    return image;
}

// Both states share all measures and differ only in the track's colours and the knob's side, so
// the two pictures can replace each other without anything else shifting.
QImage drawSwitch(bool on)
{
    QImage image = blankImage(579, 262);
    QPainter painter(&image);
    beginPainting(painter);

    const QRectF track(12, 12, 555, 232);
    const qreal radius = track.height() / 2;
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, radius, radius);
    QLinearGradient trackFill(track.topLeft(), track.bottomLeft());
    trackFill.setColorAt(0, on ? QColor(0x56, 0xB2, 0xFF) : QColor(0xD3, 0xD9, 0xDF));
    trackFill.setColorAt(1, on ? QColor(0x2F, 0x8E, 0xEA) : QColor(0xC0, 0xC8, 0xD0));
    painter.fillPath(trackPath, trackFill);

    const qreal inset = 20;
    const qreal diameter = track.height() - 2 * inset;
    // The knob is 232 - 2 * 20 = 192 wide and keeps the same inset at either end: its left edge is
    // at 355 when on and at 32 when off.
    const qreal knobX = on ? track.right() - inset - diameter : track.left() + inset;
    const QRectF knob(knobX, track.top() + inset, diameter, diameter);

    const QPointF shadowCentre = knob.center() + QPointF(0, 7);
    const qreal shadowRadius = diameter / 2 + 12;
    QRadialGradient shadow(shadowCentre, shadowRadius);
    shadow.setColorAt(0, QColor(0, 0, 0, 70));
    // The shadow is still at alpha 48 at the knob's own radius, 96 of 108, and fades to nothing
    // over the last 12 pixels.
    shadow.setColorAt(diameter / 2 / shadowRadius, QColor(0, 0, 0, 48));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    painter.save();
    // Keeps the shadow within the track. With these figures it just fits, reaching 7 + 108 = 115
    // from the centre of a track end whose radius is 116; a larger offset or radius would be cut
    // here.
    painter.setClipPath(trackPath);
    painter.setBrush(shadow);
    painter.drawEllipse(shadowCentre, shadowRadius, shadowRadius);
    painter.restore();

    QLinearGradient knobFill(knob.topLeft(), knob.bottomLeft());
    knobFill.setColorAt(0, Qt::white);
    knobFill.setColorAt(1, QColor(0xF1, 0xF4, 0xF7));
    painter.setBrush(knobFill);
    painter.drawEllipse(knob);
    return image;
}

// Row buttons are drawn on a 24-unit grid, then fitted into a square of the given size centred in 48 pixels.
QImage glyphImage(const std::vector<std::pair<QPainterPath, QColor>>& parts, qreal size)
{
    // The bounds cover all parts together, so that they keep their places relative to each other.
    // At least one part must have some extent, because size is divided by the longer side.
    QRectF bounds;
    for (const auto& part : parts)
        bounds = bounds.united(part.first.boundingRect());
    const qreal scale = size / std::max(bounds.width(), bounds.height());
    // The steps work on a point in reverse order: the bounds' centre goes to the origin, is scaled
    // there, then moves to the middle of the 48-pixel image.
    QTransform fit;
    fit.translate(24, 24);
    fit.scale(scale, scale);
    fit.translate(-bounds.center().x(), -bounds.center().y());

    QImage image = blankImage(48, 48);
    QPainter painter(&image);
    beginPainting(painter);
    for (const auto& part : parts)
        painter.fillPath(fit.map(part.first), part.second);
    return image;
}

QImage drawEditButton()
{
    // The pencil lies along +x with its point at the origin, then turns to point down-left.
    QPainterPath body;
    body.moveTo(0, 0);
    body.lineTo(5, -2.8);
    body.lineTo(15.6, -2.8);
    body.lineTo(15.6, 2.8);
    body.lineTo(5, 2.8);
    body.closeSubpath();
    QPainterPath lead;
    lead.moveTo(0, 0);
    // The lead's sides follow the body's tapering edges: 2.8 / 5 = 0.56, and 1.9 * 0.56 = 1.064.
    // Changing one slope without the other would put a kink in the point.
    lead.lineTo(1.9, -1.064);
    lead.lineTo(1.9, 1.064);
    lead.closeSubpath();
    // The eraser is rounded only at its free end.
    QPainterPath eraser;
    eraser.addRoundedRect(QRectF(17.0, -2.8, 4.2, 5.6), 1.3, 1.3);
    QPainterPath eraserBase;
    eraserBase.addRect(QRectF(17.0, -2.8, 2, 5.6));
    eraser = eraser.united(eraserBase);

    QTransform turn;
    turn.rotate(-45);
    // The lead is cut out of the body instead of being painted over it, so no blue lies under its
    // smoothed edges. Turning by -45 degrees swings the pencil's far end to the upper right.
    const QPainterPath woodAndBody = turn.map(body.subtracted(lead));
    return glyphImage(
        { { woodAndBody, kBlue }, { turn.map(lead), QColor(0x1F, 0x5E, 0xA6) }, { turn.map(eraser), kBlue } }, 34);
}

QImage drawDeleteButton()
{
    QPainterPath lid;
    lid.addRoundedRect(QRectF(4, 4.2, 16, 2.2), 0.8, 0.8);
    QPainterPath handle;
    handle.addRoundedRect(QRectF(9.4, 2.4, 5.2, 3), 1, 1);
    QPainterPath can(QPointF(5.6, 7.8));
    can.lineTo(18.4, 7.8);
    can.lineTo(17.5, 19.6);
    can.quadTo(17.4, 21.2, 15.8, 21.2);
    can.lineTo(8.2, 21.2);
    can.quadTo(6.6, 21.2, 6.5, 19.6);
    can.closeSubpath();
    for (qreal x : { 10.0, 14.0 }) {
        QPainterPath slot;
        slot.addRoundedRect(QRectF(x - 0.8, 10.5, 1.6, 8), 0.8, 0.8);
        // The slots are real holes, so whatever lies behind the button shows through them.
        can = can.subtracted(slot);
    }
    return glyphImage({ { lid.united(handle), kRed }, { can, kRed } }, 34);
}

// Each tooth adds four corners: up from inner to outer, across its top, and down again; the line
// to the next tooth forms the valley. With 8 teeth the pitch is 45 degrees, so the first tooth's
// corners are at -13.5, -8.1, 8.1 and 13.5 degrees, and the next begins at 31.5.
QPainterPath gear(QPointF centre, qreal outer, qreal inner, qreal hole, int teeth)
{
    QPainterPath outline;
    const qreal pitch = qDegreesToRadians(360.0 / teeth);
    for (int i = 0; i < teeth; ++i) {
        const qreal a = i * pitch;
        const qreal angles[] = { a - pitch * 0.30, a - pitch * 0.18, a + pitch * 0.18, a + pitch * 0.30 };
        const qreal radii[] = { inner, outer, outer, inner };
        for (int k = 0; k < 4; ++k) {
            const QPointF p = centre + QPointF(std::cos(angles[k]), std::sin(angles[k])) * radii[k];
            if (i == 0 && k == 0)
                outline.moveTo(p);
            else
                outline.lineTo(p);
        }
    }
    outline.closeSubpath();
    QPainterPath bore;
    bore.addEllipse(centre, hole, hole);
    return outline.subtracted(bore);
}

QImage drawService()
{
    QImage image = blankImage(64, 64);
    QPainter painter(&image);
    beginPainting(painter);

    const QRectF frame(4, 8, 52, 44);
    QPainterPath window;
    window.addRoundedRect(frame, 7, 7);
    painter.fillPath(window, QColor(0xB4, 0xC2, 0xD0));
    QPainterPath inside;
    inside.addRoundedRect(frame.adjusted(1.5, 1.5, -1.5, -1.5), 5.5, 5.5);
    // Inset by 1.5 over the grey window, this leaves the grey as a border of that width.
    painter.fillPath(inside, Qt::white);

    QPainterPath titleBar;
    titleBar.addRect(QRectF(frame.left(), frame.top(), frame.width(), 12));
    // Cutting the bar by the window's shape gives it the rounded upper corners; its lower edge
    // stays straight.
    titleBar = titleBar.intersected(window);
    QLinearGradient titleFill(frame.topLeft(), frame.topRight());
    titleFill.setColorAt(0, kBlueLight);
    titleFill.setColorAt(1, kBlue);
    painter.fillPath(titleBar, titleFill);
    painter.setBrush(QColor(255, 255, 255, 220));
    for (int i = 0; i < 3; ++i)
        painter.drawEllipse(QPointF(frame.left() + 8 + i * 6, frame.top() + 6), 1.8, 1.8);

    QPainterPath chevron(QPointF(11.5, 25.5));
    chevron.lineTo(17.5, 30.5);
    chevron.lineTo(11.5, 35.5);
    painter.fillPath(stroked(chevron, 3.4, Qt::RoundCap, Qt::RoundJoin), kSlate);
    QPainterPath cursor(QPointF(21.5, 36));
    cursor.lineTo(28.5, 36);
    painter.fillPath(stroked(cursor, 3.4, Qt::RoundCap), kSlate);

    const QPointF hub(46.5, 46.5);
    const QPainterPath wheel = gear(hub, 14.5, 10.8, 4.3, 8);
    // A white rim 2.5 wide sets the wheel off from the window and has to be painted before it. It
    // bounds the wheel's size: 46.5 + 14.5 + 2.5 = 63.5, just within the 64 pixels.
    painter.fillPath(stroked(wheel, 5, Qt::RoundCap, Qt::RoundJoin).united(wheel), Qt::white);
    QLinearGradient wheelFill(hub - QPointF(14, 14), hub + QPointF(14, 14));
    wheelFill.setColorAt(0, QColor(0x2C, 0xC4, 0xA8));
    wheelFill.setColorAt(1, QColor(0x14, 0x96, 0x82));
    painter.fillPath(wheel, wheelFill);
    return image;
}

} // namespace

// Returns 0 when everything was written, 1 when a folder or file could not be, and 2 when called
// with the wrong number of arguments.
int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    if (argc != 2) {
        err << "usage: " << argv[0] << " OUTPUT_FOLDER\n";
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.exists() && !QDir().mkpath(folder.path())) {
        err << "cannot create " << folder.path() << '\n';
        return 1;
    }
    // All of these are drawn before the first one is saved. The file names are part of the result,
    // so whatever loads the pictures has to use the same ones.
    const std::vector<std::pair<const char*, QImage>> pictures {
        { "logo.png", drawLogo() },
        { "ico.png", drawAppIcon(48) },
        { "switch_on.png", drawSwitch(true) },
        { "switch_off.png", drawSwitch(false) },
        { "edit_button.png", drawEditButton() },
        { "delete_button.png", drawDeleteButton() },
        { "service.png", drawService() },
    };
    for (const auto& [name, image] : pictures) {
        const QString path = folder.filePath(QString::fromLatin1(name));
        if (!image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
            err << "cannot write " << path << '\n';
            return 1;
        }
    }
    // The icon theme's sizes, each drawn at its size rather than scaled, and the scalable one.
    const QString theme = folder.filePath(QStringLiteral("icons/hicolor"));
    for (const int size : { 16, 22, 24, 32, 48, 64, 128, 256 }) {
        const QString apps = QStringLiteral("%1/%2x%2/apps").arg(theme).arg(size);
        const QString path = apps + QStringLiteral("/tendwell.png");
        // save() creates no folders, so mkpath() has to come first; for size 16 it makes
        // icons/hicolor/16x16/apps.
        if (!QDir().mkpath(apps) || !drawAppIcon(size).convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
            err << "cannot write " << path << '\n';
            return 1;
        }
    }
    const QString scalable = theme + QStringLiteral("/scalable/apps");
    QFile svg(scalable + QStringLiteral("/tendwell.svg"));
    const QByteArray svgText = markSvg();
    // The order of the tests is the order of the work: folder, file, text. flush() is checked as
    // well because write() may only have filled a buffer, and an error met when the file closes by
    // itself would go unnoticed.
    if (!QDir().mkpath(scalable) || !svg.open(QIODevice::WriteOnly) || svg.write(svgText) != svgText.size()
        || !svg.flush()) {
        err << "cannot write " << svg.fileName() << '\n';
        return 1;
    }
    return 0;
}
