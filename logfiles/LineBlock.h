#pragma once

#include <QByteArray>
#include <QString>
#include <QTextCodec>

#include <cstring>

// A block of lines as a reader hands them on: UTF-8, each line followed by a line feed.
namespace LineBlock
{

// Calls f(const char* line, int size) for each line, without its line feed.
template <typename F> void forEachLine(const QByteArray& utf8, F&& f)
{
    const char* p = utf8.constData();
    const char* const end = p + utf8.size();
    while (p != end) {
        const char* const lineEnd = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        if (!lineEnd)
            return;
        f(p, int(lineEnd - p));
        p = lineEnd + 1;
    }
}

// Decodes UTF-8 as it is, invalid sequences as U+FFFD; unlike QString::fromUtf8, a byte order mark at the start is
// kept, as it is no longer the start of the output.
inline QString decode(const char* utf8, int size)
{
    if (size < 3 || std::memcmp(utf8, "\xef\xbb\xbf", 3) != 0)
        return QString::fromUtf8(utf8, size);
    static QTextCodec* const codec = QTextCodec::codecForMib(106);
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    return codec->toUnicode(utf8, size, &state);
}

} // namespace LineBlock
