#pragma once

#include <QString>

#include <cstddef>

// UTF-8 straight into the caller's memory: the log writes every line of every flood, and QString::toUtf8() would
// allocate for each one.
namespace Utf8Text
{

// Room that writeUpToNul() may need for a text of that many UTF-16 units: a pair takes two units for its four bytes.
constexpr std::size_t maxBytes(int units)
{
    return 3 * std::size_t(units);
}

// Writes the bytes text.toUtf8() gives (an unpaired surrogate becomes '?'), up to the first NUL: a log line ends
// there, as it did when printed with "%s". Returns the end of what it wrote.
char* writeUpToNul(char* out, const QString& text);

} // namespace Utf8Text
