#include "SystemEncoding.h"

#include <windows.h>

QString systemEncoding()
{
    // 936 is the code page of simplified Chinese Windows, GBK.
    return GetACP() == 936 ? QStringLiteral("GBK") : QStringLiteral("UTF-8");
}
