/*
 * Runs a private Xvfb and drives its windows through command-line tools. start() must succeed
 * first, because it learns the display number that environment() hands to each xdotool and import
 * call, and to programs a test starts itself. The queries run one short-lived process per call and
 * read its standard output. The server lives until the XSession object is destroyed.
 */
#include "XSession.h"

#include <QMap>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

XSession::~XSession()
{
    // Xvfb gets 3 seconds to end by itself before it is killed; the last wait collects the killed
    // process and returns at once if it has already ended.
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(3000))
            m_server.kill();
        m_server.waitForFinished(3000);
    }
}

// Returns the names not found on PATH, joined by blanks, so an empty string means that the tools
// are all there.
QString XSession::missingTools()
{
    QStringList missing;
    for (const char* tool : { "Xvfb", "xdotool", "import" }) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            missing << QString::fromLatin1(tool);
    }
    return missing.join(' ');
}

bool XSession::start()
{
    // Xvfb picks a free display itself and writes its number to the descriptor we pass.
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC); // only the write end goes to Xvfb
    // The write end stays open in the child because pipe() does not set close-on-exec. Our own
    // copy is closed right after the start; otherwise the read loop below would never see end of
    // file if Xvfb quit without writing a number.
    m_server.start(QStringLiteral("Xvfb"),
                   { "-displayfd", QString::number(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp" });
    ::close(fds[1]);
    if (!m_server.waitForStarted(5000)) {
        ::close(fds[0]);
        return false;
    }
    QByteArray number;
    char c = 0;
    // Blocks until Xvfb reports its display, one byte at a time up to the newline: "99\n" becomes
    // ":99". End of file with nothing read means that it gave up.
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number.append(c);
    ::close(fds[0]);
    if (number.isEmpty())
        return false;
    m_display = QStringLiteral(":") + QString::fromLatin1(number);
    return true;
}

QProcessEnvironment XSession::environment() const
{
    // Both the xcb platform and the missing WAYLAND_DISPLAY keep a program off the developer's own
    // Wayland session.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

bool XSession::xdotool(const QStringList& args, QByteArray* output) const
{
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start(QStringLiteral("xdotool"), args);
    // On a timeout the output is left untouched; after that it is filled even if xdotool reports
    // failure.
    if (!tool.waitForFinished(10000))
        return false;
    if (output)
        *output = tool.readAllStandardOutput();
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

QStringList XSession::windows(const QString& titlePattern) const
{
    QByteArray output;
    // The result is ignored on purpose: xdotool search fails when nothing matches, and empty
    // output already becomes an empty list.
    xdotool({ "search", "--onlyvisible", "--name", titlePattern }, &output);
    return QString::fromUtf8(output).split('\n', Qt::SkipEmptyParts);
}

QStringList XSession::windowsOfClass(const QString& windowClass) const
{
    QByteArray output;
    xdotool({ "search", "--onlyvisible", "--class", windowClass }, &output);
    return QString::fromUtf8(output).split('\n', Qt::SkipEmptyParts);
}

QRect XSession::geometry(const QString& windowId) const
{
    QByteArray output;
    if (!xdotool({ "getwindowgeometry", "--shell", windowId }, &output))
        return QRect();
    // Lines such as X=1257, WIDTH=22.
    QMap<QByteArray, int> values;
    // The text after the last newline is empty and has no '=', so it is passed over. A key that is
    // absent reads as 0 in the rectangle.
    for (const QByteArray& line : output.split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1).toInt());
    }
    return QRect(values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT"));
}

bool XSession::screenshot(const QString& windowId, const QString& path) const
{
    QProcess shot;
    shot.setProcessEnvironment(environment());
    shot.start(QStringLiteral("import"), { "-window", windowId, path });
    return shot.waitForFinished(20000) && shot.exitStatus() == QProcess::NormalExit && shot.exitCode() == 0;
}
