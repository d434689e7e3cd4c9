#pragma once

#include <QtGlobal>

class QMessageLogContext;
class QString;

// Writes every Qt log message as one line on standard output, prefixed by its type.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
