#pragma once

#include <QtGlobal>

// The local time in front of each line of a log file, "2026-12-31 14:03:07.123 ", with milliseconds. The date and
// the time of day are made once a second, as a flood writes millions of lines in one.
class LogTimestamp final
{
public:
    static constexpr int kLength = 24;

    // Writes kLength bytes.
    void write(char* out, qint64 msecsSinceEpoch);

private:
    static constexpr int kSecondLength = 19;

    qint64 m_second = 0;
    bool m_valid = false;
    char m_secondText[kSecondLength] = {};
};
