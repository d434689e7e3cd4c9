#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>

class QTimer;

// A self-drawn on/off toggle. A mouse press flips it and reports the new state; setChecked is silent.
class SwitchButton final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SwitchButton)

public:
    // Held as a plain int so that values outside the named ones survive (they draw only the text).
    enum ButtonStyle : int {
        RectStyle = 0,
        KnobInTrack = 1,
        KnobOverTrack = 2,
        ImageStyle = 3,
    };

    explicit SwitchButton(QWidget* parent = nullptr);

    bool isChecked() const { return checked; }
    // Drawn faded while what the switch asked for is still under way (a stop waiting for the program to end).
    bool isPending() const { return m_pending; }
    int sliderPosition() const { return sliderX; }
    int targetPosition() const { return targetX; }
    // The rectangle the current state's text is centred in.
    QRect textRect() const;

signals:
    void checkedChanged(bool checked);

public slots:
    void setChecked(bool checked);
    void setPending(bool pending);
    void setButtonStyle(SwitchButton::ButtonStyle buttonStyle);
    void setBgColor(const QColor& bgColorOff, const QColor& bgColorOn);
    void setSliderColor(const QColor& sliderColorOff, const QColor& sliderColorOn);
    void setTextColor(const QColor& textColorOff, const QColor& textColorOn);
    void setText(const QString& textOff, const QString& textOn);
    void setImage(const QString& imageOff, const QString& imageOn);
    void setSpace(int space);
    void setRectRadius(int rectRadius);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void updateValue();

private:
    int stepForWidth() const;
    int onPosition(int fallback) const;
    void drawImage(QPainter& painter) const;
    void drawTrack(QPainter& painter) const;
    void drawSlider(QPainter& painter) const;
    void drawText(QPainter& painter) const;

    bool checked = false;
    bool m_pending = false;
    ButtonStyle buttonStyle = ImageStyle;
    QColor bgColorOff { 225, 225, 225 };
    QColor bgColorOn { 250, 250, 250 };
    QColor sliderColorOff { 100, 100, 100 };
    QColor sliderColorOn { 100, 184, 255 };
    QColor textColorOff { 255, 255, 255 };
    QColor textColorOn { 10, 10, 10 };
    QString textOff;
    QString textOn;
    QString imageOff;
    QString imageOn;
    int space = 2;
    int rectRadius = 5;
    int stepPx = 0;
    int sliderX = 0;
    int targetX = 0;
    QTimer* animTimer = nullptr;
};
