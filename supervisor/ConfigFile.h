#pragma once

#include "ServiceInfo.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

class ConfigDocument;

// Reads and rewrites one JSON file: etc/service.conf for the supervisor, or single values of etc/comm.conf.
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
    bool ReadValue(const QString& key, QByteArray& out) const;
    // A member that is true or false. False when there is none; one of another type is also a log line.
    bool ReadFlag(const QString& key, bool& out) const;

private:
    // The file at path() read and parsed, when it holds a JSON object.
    bool readSettings(ConfigDocument& parsed) const;

    QString m_path;
};
