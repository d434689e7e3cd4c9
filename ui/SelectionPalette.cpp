/*
 * Gives a list its own selection colours, leaving the rest of its palette as it was.
 */
#include "SelectionPalette.h"

#include <QWidget>

QColor SelectionPalette::fill(QPalette::ColorGroup group)
{
    // Disabled would get the stronger fill too, but apply() sets just Active and Inactive.
    return group == QPalette::Inactive ? QColor(0xdd, 0xe4, 0xeb) : QColor(0xb6, 0xd8, 0xf6);
}

QColor SelectionPalette::text()
{
    return QColor(0x10, 0x10, 0x10);
}

void SelectionPalette::apply(QWidget* list)
{
    QPalette palette = list->palette();
    for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive }) {
        palette.setColor(group, QPalette::Highlight, fill(group));
        palette.setColor(group, QPalette::HighlightedText, text());
    }
    list->setPalette(palette);
}
