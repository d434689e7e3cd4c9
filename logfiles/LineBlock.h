#pragma once

#include <QByteArray>

#include <cstring>

// A block of lines as a reader hands them on: UTF-8, each line followed by a line feed.
namespace LineBlock
{

// Calls f(const char* line, int size) for each line, without its line feed.
template <typename F> void forEachLine(const QByteArray& utf8, F&& f)
{
    const char* p = utf8.constData();
    const char* const end = p + utf8.size();
    while (p != end) {
        const char* const lineEnd = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        if (!lineEnd)
            return;
        f(p, int(lineEnd - p));
        p = lineEnd + 1;
    }
}

} // namespace LineBlock
