/*
 * Sorts one line by its text, the start and exit wordings first and all else as plain output.
 */
#include "LineKind.h"

LineKind lineKindOf(const QString& text)
{
    // The texts of ServiceManage::runOnce.
    if (text == QStringLiteral("程序启动"))
        return LineKind::Start;
    if (text.startsWith(QStringLiteral("程序退出，退出代码:")) || text.startsWith(QStringLiteral("已放弃重启：")))
        return LineKind::Exit;
    return LineKind::Output;
}
