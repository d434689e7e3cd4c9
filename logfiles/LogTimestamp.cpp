/*
 * Writes a line's local time stamp, keeping the text of the last second so that repeated calls
 * within it format only the milliseconds. The kept text has no lock, so one object must not be
 * used by two threads at once.
 */
#include "LogTimestamp.h"

#include <QDateTime>

#include <cstring>

void LogTimestamp::write(char* out, qint64 msecsSinceEpoch)
{
    // Floored, so that a time before 1970 keeps its second and a positive millisecond count.
    qint64 second = msecsSinceEpoch / 1000;
    int millis = int(msecsSinceEpoch % 1000);
    // For -1 the division gives second 0 and millis -1, which become second -1 and millis 999.
    if (millis < 0) {
        millis += 1000;
        --second;
    }
    if (!m_valid || second != m_second) {
        // Padded or cut to 19 bytes, since memcpy reads that many whatever the year's length.
        const QByteArray text = QDateTime::fromMSecsSinceEpoch(second * 1000)
                                    .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                                    .toLatin1()
                                    .leftJustified(kSecondLength, ' ', true);
        std::memcpy(m_secondText, text.constData(), kSecondLength);
        m_second = second;
        m_valid = true;
    }
    std::memcpy(out, m_secondText, kSecondLength);
    out[19] = '.';
    out[20] = char('0' + millis / 100);
    out[21] = char('0' + millis / 10 % 10);
    out[22] = char('0' + millis % 10);
    out[23] = ' ';
}
