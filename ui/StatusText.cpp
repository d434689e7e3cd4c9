#include "StatusText.h"

namespace StatusText
{

QString state(const ServiceStatus& status)
{
    using State = ServiceStatus::State;
    switch (status.state) {
    case State::Starting:
    case State::Readying:
        return QStringLiteral("正在启动");
    case State::Running:
        return QStringLiteral("运行中");
    case State::Stopping:
        return QStringLiteral("正在停止");
    case State::Waiting:
        return QStringLiteral("%1 秒后重启").arg((qMax<qint64>(0, status.restartInMs) + 999) / 1000);
    case State::GaveUp:
        return QStringLiteral("已放弃");
    case State::Failed:
        return QStringLiteral("启动失败");
    case State::Blocked:
        return QStringLiteral("等待依赖");
    case State::Stopped:
        break;
    }
    return QStringLiteral("已停止");
}

QString duration(qint64 ms)
{
    const qint64 seconds = qMax<qint64>(0, ms) / 1000;
    const auto two = [](qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    const qint64 days = seconds / 86400;
    const qint64 hours = seconds / 3600 % 24;
    const QString minutesAndSeconds = two(seconds / 60 % 60) + QLatin1Char(':') + two(seconds % 60);
    if (days > 0)
        return QStringLiteral("%1 天 %2:%3").arg(days).arg(hours).arg(minutesAndSeconds);
    if (hours > 0)
        return QStringLiteral("%1:%2").arg(hours).arg(minutesAndSeconds);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(two(seconds % 60));
}

QString exit(int exitCode, bool crashed)
{
    const QString code = QStringLiteral("退出代码 %1").arg(exitCode);
    return crashed ? code + QStringLiteral("（崩溃）") : code;
}

QString bytes(qint64 bytes)
{
    constexpr double kKiB = 1024;
    if (bytes < kKiB * kKiB)
        return QStringLiteral("%1 KiB").arg((bytes + 1023) / 1024);
    if (bytes < kKiB * kKiB * kKiB)
        return QStringLiteral("%1 MiB").arg(double(bytes) / (kKiB * kKiB), 0, 'f', 1);
    return QStringLiteral("%1 GiB").arg(double(bytes) / (kKiB * kKiB * kKiB), 0, 'f', 2);
}

} // namespace StatusText
