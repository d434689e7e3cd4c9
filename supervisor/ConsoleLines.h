#pragma once

#include <QByteArray>
#include <QString>
#include <QTextCodec>

#include <memory>

// Turns the bytes of one run's console output into whole decoded lines, whatever the read boundaries.
// A multi-byte character split between reads stays in the decoder; an unfinished line is held until its line feed,
// until flush(), or until it reaches maxPending characters, so one endless line cannot grow without bound.
class ConsoleLines final
{
public:
    static constexpr int kDefaultMaxPending = 64 * 1024;

    explicit ConsoleLines(QTextCodec* codec, int maxPending = kDefaultMaxPending)
        : m_decoder(codec->makeDecoder())
        , m_maxPending(maxPending)
    {
    }

    bool hasPending() const { return !m_pending.isEmpty(); }

    // Calls sink(const QString&) for every non-empty line completed by bytes, carriage returns kept.
    template <typename Sink> void feed(const QByteArray& bytes, Sink&& sink)
    {
        const QString text = m_decoder->toUnicode(bytes.constData(), bytes.size());
        int begin = 0;
        for (int end = text.indexOf(QLatin1Char('\n')); end >= 0; end = text.indexOf(QLatin1Char('\n'), begin)) {
            if (m_pending.isEmpty()) {
                if (end > begin)
                    sendLine(text.constData() + begin, end - begin, sink);
            } else {
                m_pending.append(text.midRef(begin, end - begin));
                flush(sink);
            }
            begin = end + 1;
        }
        if (begin < text.size()) {
            m_pending.append(text.midRef(begin));
            if (m_pending.size() >= m_maxPending)
                flush(sink);
        }
    }

    // Hands on the unfinished line, if any.
    template <typename Sink> void flush(Sink&& sink)
    {
        if (m_pending.isEmpty())
            return;
        QString line;
        line.swap(m_pending);
        sink(line);
    }

private:
    // Lines up to this long are made in one reused string; longer ones get their own, so no runner keeps a big buffer.
    static constexpr int kReusedLineLimit = 1024;

    // A receiver that keeps the line shares the string, and the next line gets one of its own; one that only
    // reads it costs no allocation.
    template <typename Sink> void sendLine(const QChar* units, int length, Sink&& sink)
    {
        if (length > kReusedLineLimit) {
            sink(QString(units, length));
            return;
        }
        m_line.setUnicode(units, length);
        sink(m_line);
    }

    std::unique_ptr<QTextDecoder> m_decoder;
    QString m_line;
    QString m_pending;
    int m_maxPending;
};
