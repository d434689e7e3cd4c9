#pragma once

#include "ColourSpan.h"

#include <QString>
#include <QtGlobal>

// One line of a service's output on its way to the log page: the service's tag, the text it printed and when it was
// read (milliseconds since the epoch; 0 when the sender did not say, and the page takes the time it gets it), and
// where the program coloured it (spans of line 0, in the text's units).
struct LogLine {
    QString tag;
    QString text;
    qint64 readAtMsecs = 0;
    ColourSpans colours {};
};
