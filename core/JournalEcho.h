#pragma once

#include <QObject>

#include <cstdio>

class ServiceManage;
struct OutputBlock;

// The services' lines on standard output as a journal takes them: one line per line read, and per start, exit and
// give-up text, "2026-12-31 14:03:07.123 name: text", a read's lines written at once. Runs on the runner threads.
class JournalEcho final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(JournalEcho)

public:
    // out must outlive the supervisor's runners.
    explicit JournalEcho(ServiceManage& supervisor, std::FILE* out = stdout, QObject* parent = nullptr);

    // One block's lines, formatted, as they are written.
    static QByteArray format(const OutputBlock& block);
};
