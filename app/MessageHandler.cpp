#include "MessageHandler.h"

#include "Utf8Text.h"

#include <QByteArray>
#include <QString>
#include <QTextCodec>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr int kUtf8Mib = 106;
constexpr std::size_t kKeptBufferBytes = 16 * 1024;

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

// Appends the bytes toLocal8Bit() gives, up to the first NUL: the text ends there, as it did with "%s". The
// locale's codec is nearly always UTF-8, and that case is written straight into the buffer.
void appendLocalText(std::string& out, const QString& message)
{
    const QTextCodec* codec = QTextCodec::codecForLocale();
    if (codec && codec->mibEnum() == kUtf8Mib)
        Utf8Text::appendUpToNul(out, message);
    else
        out.append(message.toLocal8Bit().constData());
}

} // namespace

void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const std::string_view prefix = linePrefix(type);
    if (prefix.empty())
        return;
    // A flood logs millions of lines: one buffer per thread, no format to parse, one write per line (which keeps
    // lines from different threads whole).
    thread_local std::string line;
    line.assign(prefix.data(), prefix.size());
    appendLocalText(line, message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    if (line.capacity() > kKeptBufferBytes)
        std::string().swap(line);
    if (type == QtFatalMsg) {
        // abort() discards buffered output; without this the last words are lost whenever
        // stdout is a pipe or a file.
        std::fflush(stdout);
        std::abort();
    }
}
