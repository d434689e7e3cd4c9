#pragma once

#include <QByteArray>
#include <QtGlobal>

// What /proc/PID/status says after a field's name, e.g. statusField("VmHWM") is "1234 kB"; empty where the process
// or the field is missing. Pid 0 is this process.
QByteArray statusField(const char* field, qint64 pid = 0);

// A counted field of this process: "VmRSS" or "VmHWM" in KiB, "Threads"; -1 where it is missing.
qint64 statusValue(const char* field);

int threadCount();

// Starts VmHWM afresh from the current resident size; false where the kernel does not allow it.
bool resetPeakRss();
