#include "MessageHandler.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace {

const char* lineFormat(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "[DEBUG]: %s\n";
    case QtWarningMsg:
        return "[WARN]: %s\n";
    case QtCriticalMsg:
        return "[ERROR]: %s\n";
    case QtFatalMsg:
        return "Fatal: %s\n";
    case QtInfoMsg:
        return "[INFO]: %s\n";
    }
    return nullptr;
}

} // namespace

void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const char* format = lineFormat(type);
    if (!format)
        return;
    const QByteArray local = message.toLocal8Bit();
    // One fprintf per line: the stream lock keeps lines from different threads whole.
    std::fprintf(stdout, format, local.constData());
    if (type == QtFatalMsg) {
        // abort() discards buffered output; without this the last words are lost whenever
        // stdout is a pipe or a file.
        std::fflush(stdout);
        std::abort();
    }
}
