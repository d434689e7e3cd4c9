/*
 * Draws an on/off switch by hand and slides its knob between two rest positions. A press flips the
 * state, tells listeners, works out a target position for the current style and starts the timer,
 * whose ticks move the knob until it rests on the target. Painting works from this stored state,
 * so the setters only store values and ask for a repaint. The rest positions follow from the
 * widget's size, so a resize works the knob's place out afresh.
 */
#include "SwitchButton.h"

#include "Product.h"

#include <QFont>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTimer>

SwitchButton::SwitchButton(QWidget* parent)
    : QWidget(parent)
    , imageOff(Product::resource("switch_off.png"))
    , imageOn(Product::resource("switch_on.png"))
    , animTimer(new QTimer(this))
{
    stepPx = stepForWidth();
    setFont(QFont(QStringLiteral("Microsoft Yahei"), 10));
    // With a step of a fiftieth of the width, a knob style 100 wide and 20 high travels 80 pixels
    // in 40 ticks of 2, about 0.2 seconds.
    animTimer->setInterval(5);
    connect(animTimer, &QTimer::timeout, this, &SwitchButton::updateValue);
}

QRect SwitchButton::textRect() const
{
    // The text takes the half the resting knob leaves free: left when on, right when off. At width
    // 100 and space 2 that is x 0 to 54 when on, and 48 pixels from x 50 when off.
    const int w = width();
    const int h = height();
    return checked ? QRect(0, 0, w / 2 + space * 2, h) : QRect(w / 2, 0, w / 2 - space, h);
}

// The setters' parameters are named apart from the members they set; their declarations keep the members' names.
void SwitchButton::setChecked(bool on)
{
    if (checked == on)
        return;
    checked = on;
    update();
}

void SwitchButton::setPending(bool pending)
{
    if (m_pending == pending)
        return;
    m_pending = pending;
    update();
}

void SwitchButton::setButtonStyle(SwitchButton::ButtonStyle style)
{
    buttonStyle = style;
    update();
}

void SwitchButton::setBgColor(const QColor& off, const QColor& on)
{
    bgColorOff = off;
    bgColorOn = on;
    update();
}

void SwitchButton::setSliderColor(const QColor& off, const QColor& on)
{
    sliderColorOff = off;
    sliderColorOn = on;
    update();
}

void SwitchButton::setTextColor(const QColor& off, const QColor& on)
{
    textColorOff = off;
    textColorOn = on;
    update();
}

void SwitchButton::setText(const QString& off, const QString& on)
{
    textOff = off;
    textOn = on;
    update();
}

void SwitchButton::setImage(const QString& off, const QString& on)
{
    imageOff = off;
    imageOn = on;
    update();
}

void SwitchButton::setSpace(int pixels)
{
    space = pixels;
    update();
}

void SwitchButton::setRectRadius(int radius)
{
    rectRadius = radius;
    update();
}

void SwitchButton::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    checked = !checked;
    // Sent before the target is worked out, so if a directly connected slot calls setChecked to
    // refuse the change, the knob heads for the state that slot left.
    emit checkedChanged(checked);
    stepPx = stepForWidth();
    // Off rests at 0 in every style. A style without a knob position keeps the old target.
    targetX = checked ? onPosition(targetX) : 0;
    animTimer->start();
}

void SwitchButton::resizeEvent(QResizeEvent*)
{
    stepPx = stepForWidth();
    // The knob jumps straight to its rest position here, since a position computed for the old
    // size would leave it short of the edge or past it.
    sliderX = checked ? onPosition(sliderX) : 0;
    update();
}

void SwitchButton::updateValue()
{
    if (checked) {
        if (sliderX < targetX) {
            // The last step may overshoot, and the next tick puts it right. With a step of 3 and a
            // target of 130 the knob goes 129, 132, then is set to 130 and the timer stops.
            sliderX += stepPx;
        } else {
            sliderX = targetX;
            animTimer->stop();
        }
    } else {
        if (sliderX > targetX) {
            sliderX -= stepPx;
        } else {
            sliderX = targetX;
            animTimer->stop();
        }
    }
    update();
}

// Below 50 pixels the width-proportional step would be 0 and the knob would never arrive.
int SwitchButton::stepForWidth() const
{
    return qMax(1, width() / 50);
}

int SwitchButton::onPosition(int fallback) const
{
    // Each result lets the knob end at the right edge, less the margin its style draws. RectStyle
    // subtracts the halved width rather than halving again, so width 101 gives 51 and the odd
    // pixel is not lost.
    switch (buttonStyle) {
    case RectStyle:
        return width() - width() / 2;
    case KnobInTrack:
        return width() - height();
    case KnobOverTrack:
        return width() - height() + space;
    default:
        return fallback;
    }
}

void SwitchButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before any save(), so the fading holds for the picture and for every part drawn below.
    if (m_pending)
        painter.setOpacity(0.4);
    if (buttonStyle == ImageStyle) {
        drawImage(painter);
        return;
    }
    // Each part sets its own pen and brush, and the save and restore pairs keep those from
    // reaching the next part.
    painter.save();
    drawTrack(painter);
    painter.restore();
    painter.save();
    drawSlider(painter);
    painter.restore();
    painter.save();
    drawText(painter);
    painter.restore();
}

void SwitchButton::drawImage(QPainter& painter) const
{
    // The image members hold file paths, and a path that cannot be loaded gives a null pixmap, for
    // which nothing is drawn.
    const QPixmap picture(checked ? imageOn : imageOff);
    if (picture.isNull())
        return;
    const QPixmap scaled = picture.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QPoint centre = rect().center();
    painter.drawPixmap(centre.x() - width() / 2, centre.y() - height() / 2, scaled);
}

void SwitchButton::drawTrack(QPainter& painter) const
{
    const int w = width();
    const int h = height();
    painter.setPen(Qt::NoPen);
    painter.setBrush(checked ? bgColorOn : bgColorOff);
    switch (buttonStyle) {
    case RectStyle:
        painter.drawRoundedRect(rect(), rectRadius, rectRadius);
        break;
    case KnobInTrack: {
        const int r = h / 2;
        QPainterPath path;
        // A pill outline: the left half circle runs counter-clockwise from top to bottom, a line
        // follows the bottom edge, the right half circle climbs back to the top and the last line
        // closes the shape.
        path.moveTo(r, 0);
        path.arcTo(QRectF(0, 0, h, h), 90, 180);
        path.lineTo(w - r, h);
        path.arcTo(QRectF(w - h, 0, h, h), 270, 180);
        path.lineTo(r, 0);
        painter.drawPath(path);
        break;
    }
    case KnobOverTrack:
        painter.drawRoundedRect(QRect(space, space, w - space * 2, h - space * 2), rectRadius, rectRadius);
        break;
    default:
        break;
    }
}

void SwitchButton::drawSlider(QPainter& painter) const
{
    const int w = width();
    const int h = height();
    painter.setPen(Qt::NoPen);
    painter.setBrush(checked ? sliderColorOn : sliderColorOff);
    switch (buttonStyle) {
    case RectStyle:
        painter.drawRoundedRect(QRect(sliderX + space, space, w / 2 - space * 2, h - space * 2), rectRadius,
                                rectRadius);
        break;
    case KnobInTrack:
        painter.drawEllipse(QRect(sliderX + space, space, h - space * 2, h - space * 2));
        break;
    case KnobOverTrack:
        // This knob is larger than its track: at height 30 and space 2 it is 28 across while the
        // track is 26 high. With width 120 it rests at 92 when on and so ends exactly at 120.
        painter.drawEllipse(QRect(sliderX, space / 2, h - space, h - space));
        break;
    default:
        break;
    }
}

void SwitchButton::drawText(QPainter& painter) const
{
    painter.setPen(checked ? textColorOn : textColorOff);
    painter.drawText(textRect(), Qt::AlignCenter, checked ? textOn : textOff);
}
