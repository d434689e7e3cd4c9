#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

// A private X server (Xvfb) for tests that need real windows, with xdotool to find and drive them.
class XSession
{
public:
    XSession() = default;
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    static QString missingTools();

    bool start();
    QString display() const { return m_display; }
    QProcessEnvironment environment() const;

    // Window ids whose title matches the regular expression (xdotool's search).
    QStringList windows(const QString& titlePattern) const;
    // Visible windows of a program, by its window class (popup menus have no title).
    QStringList windowsOfClass(const QString& windowClass) const;
    bool xdotool(const QStringList& args, QByteArray* output = nullptr) const;
    // Where a window is on the screen; empty when it is not there.
    QRect geometry(const QString& windowId) const;
    bool screenshot(const QString& windowId, const QString& path) const;

private:
    QProcess m_server;
    QString m_display;
};
