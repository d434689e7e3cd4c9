#pragma once

#include <QString>

#include <string>

// UTF-8 into a buffer the caller keeps: the log writes every line of every flood, and QString::toUtf8() would
// allocate for each one.
namespace Utf8Text
{

// Appends the bytes text.toUtf8() gives (an unpaired surrogate becomes '?'), up to the first NUL: a log line ends
// there, as it did when printed with "%s".
void appendUpToNul(std::string& out, const QString& text);

} // namespace Utf8Text
