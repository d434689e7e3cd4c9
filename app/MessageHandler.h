#pragma once

#include <QtGlobal>

class QMessageLogContext;
class QString;

#include <cstddef>

// Writes every Qt log message as one line on standard output, prefixed by its type.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// The same lines as a journal takes them, as the services' own are written without a window: the local time, the
// program's name, then the message ("2026-12-31 14:03:07.123 Tendwell: warning: …" for all but debug lines).
void journalMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// The prefix messageHandler writes before a debug message.
const char* debugPrefix();
// Whether messageHandler writes a message's UTF-8 bytes as they are: the locale's encoding is UTF-8.
bool writesUtf8();
// Writes lines that are already what messageHandler writes for their messages, in one write.
void writeLines(const char* lines, std::size_t size);
