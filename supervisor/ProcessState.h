#pragma once

#include <QMetaType>

// Carried by ServiceManage::sigProcessStateEvent; every run sends one ProcessStarted, then one ProcessExited.
enum ProcessState {
    ProcessStarted = 0,
    ProcessExited = 1,
};

Q_DECLARE_METATYPE(ProcessState)
