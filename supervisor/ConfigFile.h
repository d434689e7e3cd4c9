#pragma once

#include "ServiceInfo.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

// Reads and rewrites etc/service.conf for the supervisor.
// Every change reads the file anew and writes the whole document back, so hand edits between calls survive. A file
// that holds bytes that are not UTF-8 loads without the services that hold them, and is never rewritten.
class ConfigFile final
{
public:
    void setPath(const QString& path);
    QString path() const { return m_path; }

    // The whole file, or empty when it cannot be opened.
    static QByteArray ReadFile(const QString& path);
    // Replaces the file at path() atomically; false leaves the previous file as it was.
    bool SaveConf(const nlohmann::json& document);

    // order, when given, gets the ids of the loaded services as the file lists them.
    bool LoadConf(const QString& filePath, ServiceMap& table, QStringList* order = nullptr);
    bool AddService(const ServiceInfo& info);
    bool EditService(const QString& id, const ServiceInfo& info);
    bool RemoveService(const QString& id);

private:
    QString m_path;
};
