#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>

// The first and last column of area, in the widget as it paints itself now, that hold colour; (-1, -1) when none
// does. For seeing what a view marks, not what it says it marks.
inline QPair<int, int> markedColumns(QWidget& widget, const QRect& area, const QColor& colour)
{
    const QImage image = widget.grab().toImage();
    const qreal scale = image.devicePixelRatio();
    QPair<int, int> columns { -1, -1 };
    for (int x = area.left(); x <= area.right(); ++x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            if (image.pixelColor(int(x * scale), int(y * scale)).rgb() != colour.rgb())
                continue;
            if (columns.first < 0)
                columns.first = x;
            columns.second = x;
            break;
        }
    }
    return columns;
}
