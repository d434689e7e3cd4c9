#include "support/LogCapture.h"

#include <algorithm>
#include <mutex>

namespace
{

// A standard mutex rather than QMutex, whose uninstrumented fast path ThreadSanitizer cannot follow.
std::mutex& mutex()
{
    static std::mutex m;
    return m;
}

QStringList& store()
{
    static QStringList s;
    return s;
}

bool& recording()
{
    static bool on = true;
    return on;
}

void handle(QtMsgType, const QMessageLogContext&, const QString& message)
{
    std::lock_guard<std::mutex> lock(mutex());
    if (recording())
        store().append(message);
}

} // namespace

LogCapture::LogCapture()
{
    m_previous = qInstallMessageHandler(&handle);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
}

QStringList LogCapture::lines()
{
    std::lock_guard<std::mutex> lock(mutex());
    return store();
}

int LogCapture::count(const QString& text)
{
    std::lock_guard<std::mutex> lock(mutex());
    return static_cast<int>(std::count(store().cbegin(), store().cend(), text));
}

int LogCapture::countContaining(const QString& text)
{
    std::lock_guard<std::mutex> lock(mutex());
    return static_cast<int>(
        std::count_if(store().cbegin(), store().cend(), [&](const QString& line) { return line.contains(text); }));
}

void LogCapture::setRecording(bool on)
{
    std::lock_guard<std::mutex> lock(mutex());
    recording() = on;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> lock(mutex());
    store().clear();
}
