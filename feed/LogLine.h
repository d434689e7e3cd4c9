#pragma once

#include <QString>

// One line of a service's output on its way to the log page: the service's tag and the text it printed.
struct LogLine {
    QString tag;
    QString text;
};
