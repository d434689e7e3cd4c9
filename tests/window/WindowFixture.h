#pragma once

#include "AccountStore.h"
#include "CAppItemWidget.h"
#include "Hostdesk.h"
#include "ServiceCenter.h"
#include "support/FileContent.h"
#include "support/Processes.h"

#include <QDir>
#include <QListWidget>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

// A temporary application folder with etc/ files written by the test, services played by the
// test child program, and the window built on it.
class WindowFixture
{
public:
    WindowFixture() { QDir(m_dir.path()).mkpath(QStringLiteral("etc")); }

    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    static nlohmann::json service(const QString& id, const QString& name, const QString& args, bool autostart = false,
                                  bool autorestart = false)
    {
        return { { "args", args.toStdString() }, { "autorestart", autorestart }, { "autostart", autostart },
                 { "bin", TENDWELL_CHILD_PATH }, { "encode", "UTF-8" },          { "id", id.toStdString() },
                 { "name", name.toStdString() } };
    }

    void writeFile(const QString& relative, const QByteArray& content) const
    {
        QVERIFY(::writeFile(path(relative), content));
    }
    void writeServices(const std::vector<nlohmann::json>& services) const
    {
        nlohmann::json document;
        document["service"] = nlohmann::json::array();
        for (const nlohmann::json& service : services)
            document["service"].push_back(service);
        writeFile(QStringLiteral("etc/service.conf"), QByteArray::fromStdString(document.dump(4) + "\n"));
    }
    QByteArray readFile(const QString& relative) const { return ::readFile(path(relative)); }

    // Args that make the child record its pid in <name>.pid and then live until killed.
    QString sleeperArgs(const QString& name) const
    {
        return QStringLiteral("--pid-file %1 --sleep -1").arg(pidFile(name));
    }
    QString pidFile(const QString& name) const { return path(name + QStringLiteral(".pid")); }
    pid_t pidOf(const QString& name) const { return pid_t(readPid(pidFile(name))); }

    // The core, then the window given it, then the core started, as the program does.
    Hostdesk& open(int centerPort = AppCore::kNoServiceCenter)
    {
        window.reset();
        core = std::make_unique<AppCore>(AppCore::Options { m_dir.path(), QString(), centerPort });
        window = std::make_unique<Hostdesk>(*core);
        center = core->center();
        core->start();
        window->show();
        return *window;
    }

    // As open(), with a token for the service center made first; empty when it could not be made.
    std::string openWithToken(int centerPort)
    {
        QString error;
        const std::string token = AccountStore(path(QStringLiteral("etc/accounts.json")))
                                      .createToken(QStringLiteral("window"), &error)
                                      .toStdString();
        open(centerPort);
        return token;
    }

    QListWidget* services() const { return window->findChild<QListWidget*>(QStringLiteral("listview_service")); }
    QListWidget* log() const { return window->findChild<QListWidget*>(QStringLiteral("listview_log")); }
    // A row of the log page without the time in front of it, which the log page tests check themselves.
    QString logText(int row) const
    {
        static const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
        return log()->item(row)->text().remove(time);
    }
    CAppItemWidget* row(int index) const
    {
        return qobject_cast<CAppItemWidget*>(services()->itemWidget(services()->item(index)));
    }
    QStringList rowIds() const
    {
        QStringList ids;
        for (int i = 0; i < services()->count(); ++i)
            ids << row(i)->serviceId();
        return ids;
    }

    std::unique_ptr<AppCore> core;
    std::unique_ptr<Hostdesk> window; // goes before the core it observes
    ServiceCenter* center = nullptr; // the core's

private:
    QTemporaryDir m_dir;
};
