#include "WrkRunner.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>

namespace
{

double toMilliseconds(double value, const QString& unit)
{
    if (unit == QLatin1String("us"))
        return value / 1000;
    if (unit == QLatin1String("s"))
        return value * 1000;
    if (unit == QLatin1String("m"))
        return value * 60000;
    return value;
}

long long sumOfMatches(const QString& text, const QRegularExpression& pattern)
{
    long long sum = 0;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext())
        sum += matches.next().captured(1).toLongLong();
    return sum;
}

} // namespace

WrkRunner::WrkRunner(int threads, int connections, int seconds)
    : m_threads(threads)
    , m_connections(connections)
    , m_seconds(seconds)
{
}

bool WrkRunner::isAvailable()
{
    return !QStandardPaths::findExecutable(QStringLiteral("wrk")).isEmpty();
}

WrkResult WrkRunner::run(const QString& url, const QString& scriptPath) const
{
    QStringList arguments { QStringLiteral("-t%1").arg(m_threads),
                            QStringLiteral("-c%1").arg(m_connections),
                            QStringLiteral("-d%1s").arg(m_seconds),
                            QStringLiteral("--timeout"),
                            QStringLiteral("5s"),
                            QStringLiteral("--latency") };
    if (!scriptPath.isEmpty())
        arguments << QStringLiteral("-s") << scriptPath;
    arguments << url;

    WrkResult result;
    QProcess wrk;
    wrk.setProcessChannelMode(QProcess::MergedChannels);
    wrk.start(QStringLiteral("wrk"), arguments);
    if (!wrk.waitForFinished((m_seconds + 30) * 1000)) {
        wrk.kill();
        wrk.waitForFinished();
        result.output = QStringLiteral("wrk did not finish");
        return result;
    }
    result.output = QString::fromLocal8Bit(wrk.readAll());

    const auto rate = QRegularExpression(QStringLiteral(R"(Requests/sec:\s+([0-9.]+))")).match(result.output);
    const auto p99 = QRegularExpression(QStringLiteral(R"(\n\s+99%\s+([0-9.]+)(us|ms|s|m)\b)")).match(result.output);
    const auto count = QRegularExpression(QStringLiteral(R"((\d+) requests in)")).match(result.output);
    result.failures
        = sumOfMatches(result.output, QRegularExpression(QStringLiteral(R"((?:connect|read|write|timeout) (\d+))")))
        + sumOfMatches(result.output, QRegularExpression(QStringLiteral(R"(Non-2xx or 3xx responses: (\d+))")));
    result.ok = wrk.exitStatus() == QProcess::NormalExit && wrk.exitCode() == 0 && rate.hasMatch() && p99.hasMatch();
    if (result.ok) {
        result.requestsPerSecond = rate.captured(1).toDouble();
        result.p99Milliseconds = toMilliseconds(p99.captured(1).toDouble(), p99.captured(2));
        result.requests = count.captured(1).toLongLong();
    }
    return result;
}
