/*
 * Puts a service's state, failures, exits, running times and memory use into words. The functions
 * keep no state and build on one another: state() words a failed start through failed(), which
 * takes the reason from failure(), lastExit() passes unrequested exits to exit(), and
 * processorTime() passes longer times to duration().
 */
#include "StatusText.h"

#include <QCoreApplication>

namespace StatusText
{

QString state(const ServiceStatus& status, const QString& waitingForName)
{
    using State = ServiceStatus::State;
    switch (status.state) {
    case State::Starting:
    case State::Readying:
        return QCoreApplication::translate("StatusText", "正在启动");
    case State::Running:
        return status.unhealthy ? QCoreApplication::translate("StatusText", "不健康")
                                : QCoreApplication::translate("StatusText", "运行中");
    case State::Stopping:
        return QCoreApplication::translate("StatusText", "正在停止");
    case State::Waiting:
        // Rounded up, so that 0 shows when no time is left: 1 ms gives 1 and 1500 ms gives 2. A
        // negative rest counts as 0.
        return QCoreApplication::translate("StatusText", "%1 秒后重启")
            .arg((qMax<qint64>(0, status.restartInMs) + 999) / 1000);
    case State::GaveUp:
        return QCoreApplication::translate("StatusText", "已放弃");
    case State::Failed:
        return failed(status.launchFailure);
    case State::Retrying:
        return failed(status.launchFailure)
            + QCoreApplication::translate("StatusText", "，%1 秒后重试")
                  .arg((qMax<qint64>(0, status.restartInMs) + 999) / 1000);
    case State::Blocked:
        return waitingForName.isEmpty() ? QCoreApplication::translate("StatusText", "等待依赖")
                                        : QCoreApplication::translate("StatusText", "等待 %1").arg(waitingForName);
    case State::Stopped:
        break;
    }
    return QCoreApplication::translate("StatusText", "已停止");
}

// None gives an empty string, by which failed() knows to leave the reason out.
QString failure(ServiceStatus::Failure failure)
{
    using Failure = ServiceStatus::Failure;
    switch (failure) {
    case Failure::NotFound:
        return QCoreApplication::translate("StatusText", "找不到程序");
    case Failure::NotExecutable:
        return QCoreApplication::translate("StatusText", "程序不可执行");
    case Failure::NotForThisMachine:
        return QCoreApplication::translate("StatusText", "不是本机能运行的程序");
    case Failure::WorkdirMissing:
        return QCoreApplication::translate("StatusText", "工作目录不存在");
    case Failure::Other:
        return QCoreApplication::translate("StatusText", "无法启动");
    case Failure::None:
        break;
    }
    return QString();
}

QString failed(ServiceStatus::Failure why)
{
    const QString words = failure(why);
    return words.isEmpty() ? QCoreApplication::translate("StatusText", "启动失败")
                           : QCoreApplication::translate("StatusText", "启动失败：%1").arg(words);
}

// Whole seconds, rounded down, with negative times as 0. 93784000 ms is 93784 s, shown as 1 day
// and 2:03:04.
QString duration(qint64 ms)
{
    const qint64 seconds = qMax<qint64>(0, ms) / 1000;
    const auto two = [](qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    const qint64 days = seconds / 86400;
    const qint64 hours = seconds / 3600 % 24;
    const QString minutesAndSeconds = two(seconds / 60 % 60) + QLatin1Char(':') + two(seconds % 60);
    if (days > 0)
        return QCoreApplication::translate("StatusText", "%1 天 %2:%3").arg(days).arg(hours).arg(minutesAndSeconds);
    if (hours > 0)
        return QStringLiteral("%1:%2").arg(hours).arg(minutesAndSeconds);
    // The leading figure is not padded: 65000 ms gives 1:05.
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(two(seconds % 60));
}

QString processorTime(double seconds)
{
    // From 59.95 on, one decimal would round up to 60.0, so duration() takes over: 75.5 gives
    // 1:15.
    if (seconds < 59.95)
        return QCoreApplication::translate("StatusText", "%1 秒").arg(qMax(0.0, seconds), 0, 'f', 1);
    return duration(qint64(seconds * 1000));
}

QString exit(int exitCode, bool crashed)
{
    const QString code = QCoreApplication::translate("StatusText", "退出代码 %1").arg(exitCode);
    return crashed ? code + QCoreApplication::translate("StatusText", "（崩溃）") : code;
}

QString lastExit(const ServiceStatus& status)
{
    // A requested exit is worded as stopped even when the crash flag is set, since that flag is
    // not looked at here.
    if (status.lastExitRequested)
        return QCoreApplication::translate("StatusText", "退出代码 %1（已停止）").arg(status.lastExitCode);
    return exit(status.lastExitCode, status.lastExitCrashed);
}

QString bytes(qint64 bytes)
{
    // A double, so the limits and the divisions below are worked out in floating point.
    constexpr double kKiB = 1024;
    // KiB round up, so 1 byte shows as 1 KiB and just 0 as 0 KiB. Larger sizes keep decimals:
    // 1572864 bytes give 1.5 MiB.
    if (bytes < kKiB * kKiB)
        return QStringLiteral("%1 KiB").arg((bytes + 1023) / 1024);
    if (bytes < kKiB * kKiB * kKiB)
        return QStringLiteral("%1 MiB").arg(double(bytes) / (kKiB * kKiB), 0, 'f', 1);
    return QStringLiteral("%1 GiB").arg(double(bytes) / (kKiB * kKiB * kKiB), 0, 'f', 2);
}

} // namespace StatusText
