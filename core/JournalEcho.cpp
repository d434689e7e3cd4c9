#include "JournalEcho.h"

#include "LineBlock.h"
#include "LogTimestamp.h"
#include "OutputBlock.h"
#include "ServiceManage.h"
#include "ThreadLocal.h"

#include <cstring>

namespace
{

// A name is one field of one line: a line end in it would start a line of its own.
QByteArray nameField(const QString& name)
{
    QByteArray field = name.toUtf8();
    for (char& c : field) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return field + ": ";
}

} // namespace

JournalEcho::JournalEcho(ServiceManage& supervisor, std::FILE* out, QObject* parent)
    : QObject(parent)
{
    const auto write = [out](const OutputBlock& block) {
        const QByteArray text = format(block);
        std::fwrite(text.constData(), 1, std::size_t(text.size()), out);
    };
    connect(&supervisor, &ServiceManage::sigOutput, this, write, Qt::DirectConnection);
    // Where a launch found its program: journal lines too, rather than bare paths and debug lines among them.
    connect(&supervisor, &ServiceManage::sigLaunchDetails, this, write, Qt::DirectConnection);
}

QByteArray JournalEcho::format(const OutputBlock& block)
{
    // One per thread: it keeps the text of the last second it wrote.
    static const ThreadLocal<LogTimestamp> stamp;
    char time[LogTimestamp::kLength];
    stamp->write(time, block.readAtMsecs);
    const QByteArray name = nameField(block.name);
    const int head = LogTimestamp::kLength + name.size();
    QByteArray text;
    text.reserve(block.utf8.size() + block.lines * head);
    LineBlock::forEachLine(block.utf8, [&](const char* line, int length) {
        text.append(time, LogTimestamp::kLength);
        text.append(name);
        text.append(line, length);
        text.append('\n');
    });
    return text;
}
