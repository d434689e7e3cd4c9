#pragma once

#include <QVector>
#include <QtGlobal>

// Where a line printed on a terminal was coloured, for the log page alone: the files and the API keep the plain text.
// start and length count UTF-16 units of the plain line; line numbers the lines of a block from 0.
struct ColourSpan {
    int line = 0;
    int start = 0;
    int length = 0;
    quint8 colour = 0; // 1 to 16: the terminal's palette (30–37 as 1–8, 90–97 as 9–16); 0: the default
    bool bold = false;
};

using ColourSpans = QVector<ColourSpan>;
