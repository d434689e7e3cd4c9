#include "MessageHandler.h"

#include "LogTimestamp.h"
#include "OutputLog.h"
#include "Product.h"
#include "ThreadLocal.h"
#include "Utf8Text.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTextCodec>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace
{

constexpr int kUtf8Mib = 106;
constexpr std::size_t kStackLineBytes = 2048;

std::string_view linePrefix(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "[DEBUG]: ";
    case QtWarningMsg:
        return "[WARN]: ";
    case QtCriticalMsg:
        return "[ERROR]: ";
    case QtFatalMsg:
        return "Fatal: ";
    case QtInfoMsg:
        return "[INFO]: ";
    }
    return {};
}

std::string_view journalKind(QtMsgType type)
{
    switch (type) {
    case QtWarningMsg:
        return "warning: ";
    case QtCriticalMsg:
        return "error: ";
    case QtFatalMsg:
        return "fatal: ";
    case QtDebugMsg:
    case QtInfoMsg:
        break;
    }
    return {};
}

void writeBytes(const char* begin, const char* end)
{
    std::fwrite(begin, 1, std::size_t(end - begin), stdout);
}

// One write per line keeps lines from different threads whole; the text ends at its first NUL, as it did with
// "%s". A flood logs millions of lines, so a short line under the usual UTF-8 locale is put together on the stack.
void writeLine(std::string_view prefix, const QString& message)
{
    OutputLog::waitForLines();
    const QTextCodec* codec = QTextCodec::codecForLocale();
    if (!codec || codec->mibEnum() != kUtf8Mib) {
        std::string line(prefix);
        line += message.toLocal8Bit().constData();
        line += '\n';
        writeBytes(line.data(), line.data() + line.size());
        return;
    }
    const std::size_t most = prefix.size() + Utf8Text::maxBytes(message.size()) + 1;
    char stackLine[kStackLineBytes];
    std::unique_ptr<char[]> heapLine;
    if (most > sizeof stackLine)
        heapLine.reset(new char[most]);
    char* const begin = heapLine ? heapLine.get() : stackLine;
    char* end = std::copy(prefix.begin(), prefix.end(), begin);
    end = Utf8Text::writeUpToNul(end, message);
    *end++ = '\n';
    writeBytes(begin, end);
}

void endIfFatal(QtMsgType type)
{
    if (type == QtFatalMsg) {
        // abort() discards buffered output; without this the last words are lost whenever
        // stdout is a pipe or a file.
        std::fflush(stdout);
        std::abort();
    }
}

} // namespace

const char* debugPrefix()
{
    return linePrefix(QtDebugMsg).data();
}

bool writesUtf8()
{
    const QTextCodec* codec = QTextCodec::codecForLocale();
    return codec && codec->mibEnum() == kUtf8Mib;
}

void writeLines(const char* lines, std::size_t size)
{
    writeBytes(lines, lines + size);
}

void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const std::string_view prefix = linePrefix(type);
    if (prefix.empty())
        return;
    writeLine(prefix, message);
    endIfFatal(type);
}

void journalMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // One per thread: it keeps the text of the last second it wrote.
    static const ThreadLocal<LogTimestamp> stamp;
    std::string prefix(LogTimestamp::kLength, ' ');
    stamp->write(prefix.data(), QDateTime::currentMSecsSinceEpoch());
    prefix += Product::kName;
    prefix += ": ";
    prefix += journalKind(type);
    writeLine(prefix, message);
    endIfFatal(type);
}
