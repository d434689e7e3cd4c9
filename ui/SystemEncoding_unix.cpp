#include "SystemEncoding.h"

#include <QTextCodec>

QString systemEncoding()
{
    const QTextCodec* codec = QTextCodec::codecForLocale();
    // GB2312, GBK and GB18030 by their IANA numbers: a GB18030 locale reads GBK output as it was written.
    const int mib = codec ? codec->mibEnum() : 0;
    return mib == 2025 || mib == 113 || mib == 114 ? QStringLiteral("GBK") : QStringLiteral("UTF-8");
}
