#pragma once

#include "ServiceStatus.h"

#include <QString>

// How a service's status reads on its row and in the alerts.
namespace StatusText
{

// 运行中 (不健康 once its health check says so), 等待 <dependency> (等待依赖 without the name), 启动失败：<why> (and
// "，N 秒后重试" when another attempt follows), N 秒后重启 (whole seconds, rounded up), 已放弃, 正在停止 or 已停止.
QString state(const ServiceStatus& status, const QString& waitingForName = QString());
// Why a launch failed in words: 找不到程序, 程序不可执行, 不是本机能运行的程序, 工作目录不存在, 无法启动; empty for
// None.
QString failure(ServiceStatus::Failure failure);
// "启动失败：<why>", or "启动失败" alone when why is None.
QString failed(ServiceStatus::Failure why);
// m:ss under an hour, h:mm:ss under a day, then N 天 h:mm:ss.
QString duration(qint64 ms);
// "N.N 秒" with a decimal under a minute, then as a duration.
QString processorTime(double seconds);
// "退出代码 N", and "（崩溃）" when the program did not end by itself.
QString exit(int exitCode, bool crashed);
// The last end as exit() has it; one a stop we asked for caused reads "退出代码 N（已停止）", never as a crash.
QString lastExit(const ServiceStatus& status);
// In KiB below one MiB, in MiB with a decimal below one GiB, then in GiB with two.
QString bytes(qint64 bytes);

} // namespace StatusText
