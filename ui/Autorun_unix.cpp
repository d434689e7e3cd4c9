#include "Autorun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

// Desktop sessions start what $XDG_CONFIG_HOME/autostart lists (the XDG autostart rules).
namespace
{

QString entryPath(const QString& name)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/")
        + name + QStringLiteral(".desktop");
}

// A path as one quoted argument of an Exec line: inside the quotes ", `, $ and \ take a
// backslash, and % is doubled because Exec lines expand field codes.
QString quotedExecArgument(const QString& path)
{
    QString quoted;
    for (const QChar c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    // The entry file's own escapes come on top: a backslash is written twice.
    quoted.replace('\\', QStringLiteral("\\\\"));
    return '"' + quoted + '"';
}

bool isHidden(QFile& entry)
{
    bool inMainGroup = false;
    while (!entry.atEnd()) {
        const QByteArray line = entry.readLine().trimmed();
        if (line.startsWith('['))
            inMainGroup = line == "[Desktop Entry]";
        else if (inMainGroup && line.startsWith("Hidden="))
            return line.mid(7).trimmed() == "true";
    }
    return false;
}

} // namespace

bool isAutoRun(const QString& name)
{
    const QString path = entryPath(name);
    // An exact, case-sensitive match of the file name, whatever the file system does.
    const QFileInfo info(path);
    if (!info.isFile() || !QDir(info.absolutePath()).entryList(QDir::Files).contains(info.fileName()))
        return false;
    QFile entry(path);
    return entry.open(QIODevice::ReadOnly) && !isHidden(entry);
}

bool setAutoRun(const QString& name)
{
    const QString path = entryPath(name);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    const QString program = QCoreApplication::applicationFilePath();
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%1\n"
                                         "Exec=%2\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(name, quotedExecArgument(program));
    file.write(entry.toUtf8());
    return file.commit();
}

bool removeAutoRun(const QString& name)
{
    QFile entry(entryPath(name));
    return !entry.exists() || entry.remove();
}
