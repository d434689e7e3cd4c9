#pragma once

#include <QByteArray>
#include <QString>
#include <QTextCodec>

#include <memory>

// Turns the bytes of one run's console output into blocks of whole lines in UTF-8, whatever the read boundaries:
// each line followed by a line feed, empty lines dropped, carriage returns kept. Output that is already valid UTF-8
// is passed on as it came, without decoding it (a flood's lines cost a scan, not a conversion each); other bytes, and
// other encodings, are decoded and encoded again, invalid sequences as U+FFFD. A character split between reads waits
// for its rest; an unfinished line is held until its line feed, until flush(), or until it reaches maxPending bytes
// (characters, for other encodings), so one endless line cannot grow without bound.
class ConsoleLines final
{
public:
    static constexpr int kDefaultMaxPending = 64 * 1024;

    // Whole lines, as described above; lines counts them.
    struct Block {
        QByteArray utf8;
        int lines = 0;
    };

    explicit ConsoleLines(QTextCodec* codec, int maxPending = kDefaultMaxPending);

    bool hasPending() const;

    // Room for size more bytes, to be read straight into it; commit() then takes the count actually put there.
    char* reserve(int size);
    // The lines completed by the committed bytes; empty when there are none.
    Block commit(int size);
    Block feed(const QByteArray& bytes);
    // The unfinished line, if any, as a block of one line.
    Block flush();
    // The same without taking it: it stays to be completed by what follows.
    Block peek() const;

private:
    Block takeLines(int scanFrom);
    Block cutPending(int size);
    Block pendingLine(int size) const;
    Block decodeLines(const QString& text);

    // Only for encodings other than UTF-8, whose bytes are always decoded as they come.
    std::unique_ptr<QTextDecoder> m_decoder;
    const int m_maxPending;
    QByteArray m_pending; // UTF-8: the bytes of the unfinished line, then what is being read
    QString m_pendingText; // other encodings: the decoded unfinished line
    int m_committed = 0; // bytes of m_pending that hold output, before a reserve()
    bool m_atStart = true; // a byte order mark at the start of the output is no part of it
};
