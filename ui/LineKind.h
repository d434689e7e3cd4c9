#pragma once

#include <QString>

// The supervisor's own lines among a service's output: the start of a run and its end (or the end of its
// restarts), which the log page and the history view mark so that a crash is easy to find.
enum class LineKind { Output, Start, Exit };

// text is a line as the supervisor sent it, or as a log file holds it after its time stamp.
LineKind lineKindOf(const QString& text);
