#pragma once

#include <QString>

// The file chooser's filter for programs: Windows programs end in .exe, others carry no ending.
inline QString programFileFilter()
{
#ifdef Q_OS_WIN
    return QStringLiteral("程序(*.exe)");
#else
    return QStringLiteral("程序(*)");
#endif
}
