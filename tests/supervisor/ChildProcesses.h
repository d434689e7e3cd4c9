#pragma once

#include "ServiceInfo.h"
#include "ServiceManage.h"
#include "support/FileContent.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <vector>

// A service played by the test child program, under a fresh id.
inline ServiceInfo childService(const QString& name, const QString& args, bool autorestart = false)
{
    ServiceInfo info;
    info.id = QUuid::createUuid().toString(QUuid::WithBraces).toLower();
    info.name = name;
    info.bin = QStringLiteral(TENDWELL_CHILD_PATH);
    info.args = args;
    info.encode = QStringLiteral("UTF-8");
    info.autorestart = autorestart;
    return info;
}

// A temporary application folder with its etc/, for a supervisor whose services the test child program plays.
class ChildServiceFolder final
{
public:
    ChildServiceFolder()
        : m_ready(m_dir.isValid() && QDir(m_dir.path()).mkpath(QStringLiteral("etc")))
    {
    }
    Q_DISABLE_COPY_MOVE(ChildServiceFolder)

    bool isReady() const { return m_ready; }
    QString path() const { return m_dir.path(); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // A service of etc/service.conf that runs the child program with args and is not started with the supervisor;
    // members, when given, are added or override.
    static nlohmann::json service(const QString& id, const QString& name, const QString& args, bool autorestart,
                                  const nlohmann::json& members = nlohmann::json::object())
    {
        nlohmann::json element { { "id", id.toStdString() },     { "name", name.toStdString() },
                                 { "bin", TENDWELL_CHILD_PATH }, { "args", args.toStdString() },
                                 { "encode", "UTF-8" },          { "autostart", false },
                                 { "autorestart", autorestart } };
        element.update(members);
        return element;
    }
    // Writes the services to etc/service.conf; true once manage has loaded them.
    bool writeServices(ServiceManage& manage, const std::vector<nlohmann::json>& services) const
    {
        const nlohmann::json document { { "service", services } };
        return writeFile(path(QStringLiteral("etc/service.conf")), QByteArray::fromStdString(document.dump(4) + '\n'))
            && manage.loadConfig();
    }

private:
    QTemporaryDir m_dir;
    const bool m_ready;
};
