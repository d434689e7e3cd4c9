#pragma once

#include <QString>
#include <QtGlobal>

// One line of a service's output on its way to the log page: the service's tag, the text it printed and when it was
// read (milliseconds since the epoch; 0 when the sender did not say, and the page takes the time it gets it).
struct LogLine {
    QString tag;
    QString text;
    qint64 readAtMsecs = 0;
};
