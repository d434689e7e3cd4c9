#pragma once

#include <QPalette>

class QWidget;

// The colours of a selected row in the lists, focused or not: a light fill under dark text, so that the rows'
// own labels, drawn in their usual colours over it, stay readable too.
class SelectionPalette final
{
public:
    static void apply(QWidget* list);
    static QColor fill(QPalette::ColorGroup group);
    static QColor text();
};
