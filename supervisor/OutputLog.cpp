#include "OutputLog.h"

#include "EchoThread.h"
#include "LineBlock.h"
#include "ThreadLocal.h"

#include <QLoggingCategory>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

namespace
{

constexpr int kKeptMessageUnits = 8 * 1024;
constexpr int kKeptMessagesBytes = 256 * 1024;

std::atomic<OutputLog::LinesSink> g_linesSink { nullptr };
std::atomic<const char*> g_linesPrefix { nullptr };
// The sink's thread, ended at the program's exit at the latest, after writing what is queued.
struct Echo {
    ~Echo() { end(); }
    void end()
    {
        current = nullptr;
        owner.reset();
    }

    std::unique_ptr<EchoThread> owner;
    std::atomic<EchoThread*> current { nullptr };
} g_echo;

bool debugEnabled()
{
    const QLoggingCategory* category = QLoggingCategory::defaultCategory();
    return !category || category->isDebugEnabled();
}

// Printable ASCII other than the two escaped ones: the message is the bytes in double quotes.
bool plainAscii(const char* line, int size)
{
    unsigned char escaped = 0;
    for (int i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        escaped |= static_cast<unsigned char>(static_cast<unsigned char>(c - 0x20) > 0x5e) | (c == '"') | (c == '\\');
    }
    return escaped == 0;
}

// Copies text and tells whether it was all printable ASCII other than the two escaped ones. Written so that the
// compiler handles many units at once: no early exit, no aliasing, flags of the units' own width.
bool copyPlainAscii(ushort* __restrict d, const ushort* __restrict text, int size)
{
    ushort escaped = 0;
    for (int i = 0; i < size; ++i) {
        const ushort c = text[i];
        d[i] = c;
        escaped |= ushort(ushort(c - 0x20) > 0x5e) | ushort(c == '"') | ushort(c == '\\');
    }
    return escaped == 0;
}

bool isPlain(ushort c)
{
    if (c >= 0x20 && c < 0x7f)
        return c != '"' && c != '\\';
    // Surrogates are not printable, so a pair always takes the careful path.
    return c >= 0x7f && QChar::isPrint(c);
}

QChar hexDigit(uint value)
{
    return QLatin1Char("0123456789ABCDEF"[value & 0xf]);
}

void appendHex(QString& out, uint value, int digits)
{
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += hexDigit(value >> shift);
}

// The escapes written as a backslash and one more character.
char namedEscape(ushort c)
{
    switch (c) {
    case '"':
        return '"';
    case '\\':
        return '\\';
    case '\b':
        return 'b';
    case '\f':
        return 'f';
    case '\n':
        return 'n';
    case '\r':
        return 'r';
    case '\t':
        return 't';
    default:
        return 0;
    }
}

// One unit (or surrogate pair) that is not plain; returns how many units it used.
int appendEscaped(QString& out, const ushort* p, const ushort* end)
{
    if (const char name = namedEscape(*p)) {
        out += QLatin1Char('\\');
        out += QLatin1Char(name);
        return 1;
    }
    if (QChar::isHighSurrogate(*p) && p + 1 != end && QChar::isLowSurrogate(p[1])) {
        const uint ucs4 = QChar::surrogateToUcs4(p[0], p[1]);
        if (QChar::isPrint(ucs4)) {
            out += QChar(p[0]);
            out += QChar(p[1]);
        } else {
            out += QLatin1String("\\U");
            appendHex(out, ucs4, 8);
        }
        return 2;
    }
    out += QLatin1String("\\u");
    appendHex(out, *p, 4);
    return 1;
}

// Puts into out the text qDebug() << text writes: in double quotes, with the same escapes.
void quote(const QString& text, QString& out)
{
    const ushort* const begin = reinterpret_cast<const ushort*>(text.constData());
    const int size = text.size();
    // Nearly every line has no escapes: one pass.
    out.resize(size + 2);
    ushort* const data = reinterpret_cast<ushort*>(out.data());
    if (copyPlainAscii(data + 1, begin, size)) {
        data[0] = data[size + 1] = '"';
        return;
    }

    out.resize(0); // keeps the buffer, unlike clear()
    out += QLatin1Char('"');
    const ushort* const end = begin + size;
    for (const ushort* p = begin; p != end;) {
        const ushort* const run = p;
        while (p != end && isPlain(*p))
            ++p;
        out.append(reinterpret_cast<const QChar*>(run), int(p - run));
        if (p != end)
            p += appendEscaped(out, p, end);
    }
    out += QLatin1Char('"');
}

// Tells whether every line of a block is printable ASCII other than the two escaped ones, and counts its lines;
// one pass with no early exit, which the compiler does many bytes at a time. The line feeds are counted in a byte
// per lane over stretches of at most 255 bytes: counting them in an int widened every byte to four, which cost the
// echo's thread more than the rest of its formatting.
bool plainAsciiLines(const QByteArray& utf8, int* lines)
{
    constexpr int kStretch = 255;
    const auto* const bytes = reinterpret_cast<const unsigned char*>(utf8.constData());
    const int size = utf8.size();
    unsigned char escaped = 0;
    int feeds = 0;
    for (int start = 0; start < size; start += kStretch) {
        const int stop = std::min(size, start + kStretch);
        unsigned char stretchFeeds = 0;
        for (int i = start; i < stop; ++i) {
            const unsigned char c = bytes[i];
            const unsigned char feed = c == '\n';
            stretchFeeds = static_cast<unsigned char>(stretchFeeds + feed);
            escaped |= static_cast<unsigned char>((static_cast<unsigned char>(c - 0x20) > 0x5e) & !feed) | (c == '"')
                | (c == '\\');
        }
        feeds += stretchFeeds;
    }
    *lines = feeds;
    return escaped == 0;
}

// Each line of a block as the handler writes it, quoted as qDebug() quotes it.
void appendQuotedLines(const QByteArray& utf8, const char* prefix, int prefixSize, QByteArray& messages,
                       QString& message)
{
    LineBlock::forEachLine(utf8, [&](const char* line, int size) {
        if (plainAscii(line, size)) {
            const int at = messages.size();
            messages.resize(at + prefixSize + size + 3);
            char* p = messages.data() + at;
            std::memcpy(p, prefix, std::size_t(prefixSize));
            p += prefixSize;
            *p++ = '"';
            std::memcpy(p, line, std::size_t(size));
            p += size;
            *p++ = '"';
            *p = '\n';
            return;
        }
        quote(LineBlock::decode(line, size), message);
        messages.append(prefix, prefixSize).append(message.toUtf8()).append('\n');
    });
}

// On the echo's thread: a block's lines as the handler would write them, in one call of the sink.
void writeLinesThroughSink(const QByteArray& utf8)
{
    const OutputLog::LinesSink sink = g_linesSink;
    const char* const prefix = g_linesPrefix;
    const int prefixSize = prefix ? int(std::strlen(prefix)) : 0;
    static const ThreadLocal<QByteArray> keptMessages;
    static const ThreadLocal<QString> keptMessage;
    QByteArray& messages = *keptMessages;
    QString& message = *keptMessage;
    int lines = 0;
    if (plainAsciiLines(utf8, &lines)) {
        // A flood's usual block: the output's size is known, and each line is two copies and three bytes.
        messages.resize(utf8.size() + lines * (prefixSize + 2));
        char* p = messages.data();
        LineBlock::forEachLine(utf8, [&](const char* line, int size) {
            std::memcpy(p, prefix, std::size_t(prefixSize));
            p += prefixSize;
            *p++ = '"';
            std::memcpy(p, line, std::size_t(size));
            p += size;
            *p++ = '"';
            *p++ = '\n';
        });
        messages.resize(int(p - messages.constData()));
    } else {
        messages.resize(0);
        appendQuotedLines(utf8, prefix, prefixSize, messages, message);
    }
    sink(messages.constData(), std::size_t(messages.size()));
    if (messages.capacity() > kKeptMessagesBytes)
        QByteArray().swap(messages);
    if (message.capacity() > kKeptMessageUnits)
        QString().swap(message);
}

} // namespace

namespace OutputLog
{

void debugLine(const QString& line)
{
    // qDebug() quotes first and filters last; checking first gives the same log for less.
    if (!debugEnabled())
        return;
    // Reused for every line of this thread; a handler that keeps the message makes the next line detach it.
    static const ThreadLocal<QString> kept;
    QString& message = *kept;
    quote(line, message);
    qt_message_output(QtDebugMsg, QMessageLogContext(), message);
    if (message.capacity() > kKeptMessageUnits)
        QString().swap(message);
}

void setLinesSink(LinesSink sink, const char* prefix)
{
    g_echo.end();
    g_linesPrefix = prefix;
    g_linesSink = sink;
    if (sink) {
        g_echo.owner = std::make_unique<EchoThread>(&writeLinesThroughSink);
        g_echo.current = g_echo.owner.get();
    }
}

void debugLines(const QByteArray& utf8)
{
    if (!debugEnabled())
        return;
    if (EchoThread* const echo = g_echo.current) {
        echo->post(utf8);
        return;
    }
    LineBlock::forEachLine(utf8, [](const char* line, int size) { debugLine(LineBlock::decode(line, size)); });
}

void waitForLines()
{
    if (EchoThread* const echo = g_echo.current)
        echo->drain();
}

} // namespace OutputLog
