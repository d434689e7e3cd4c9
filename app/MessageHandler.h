#pragma once

#include <QtGlobal>

class QMessageLogContext;
class QString;

#include <cstddef>

// Writes every Qt log message as one line on standard output, prefixed by its type.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Writes debug messages (UTF-8, each followed by a line feed) as messageHandler writes each, all in one write.
void writeDebugLines(const char* messages, std::size_t size);
