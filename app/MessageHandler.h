#pragma once

#include <QtGlobal>

class QMessageLogContext;
class QString;

#include <cstddef>

// Writes every Qt log message as one line on standard output, prefixed by its type.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Writes debug messages (UTF-8, each followed by a line feed) as messageHandler writes each, all in one write.
void writeDebugLines(const char* messages, std::size_t size);
// The same lines as a journal takes them, as the services' own are written without a window: the local time, the
// program's name, then the message ("2026-12-31 14:03:07.123 Tendwell: warning: …" for all but debug lines).
void journalMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
