#include "ConfigFile.h"

#include <QDebug>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

using nlohmann::json;

namespace
{

const char* const kServices = "service";

bool parse(const QByteArray& content, json& document)
{
    try {
        document = json::parse(content.constData(), content.constData() + content.size());
        return true;
    } catch (const json::exception& e) {
        std::fprintf(stderr, "parse error %s\n", e.what());
        return false;
    }
}

bool readText(const json& element, const char* key, QString& out)
{
    const auto it = element.find(key);
    if (it == element.end() || !it->is_string())
        return false;
    out = QString::fromStdString(it->get_ref<const std::string&>());
    return true;
}

bool readFlag(const json& element, const char* key, bool& out)
{
    const auto it = element.find(key);
    if (it == element.end() || !it->is_boolean())
        return false;
    out = it->get<bool>();
    return true;
}

// Only a complete element with members of the right types makes a record.
bool readRecord(const json& element, ServiceInfo& info)
{
    return element.is_object() && readText(element, "id", info.id) && readText(element, "name", info.name)
        && readText(element, "bin", info.bin) && readText(element, "args", info.args)
        && readText(element, "encode", info.encode) && readFlag(element, "autostart", info.autostart)
        && readFlag(element, "autorestart", info.autorestart);
}

void writeFields(json& element, const ServiceInfo& info)
{
    element["name"] = info.name.toStdString();
    element["bin"] = info.bin.toStdString();
    element["args"] = info.args.toStdString();
    element["encode"] = info.encode.toStdString();
    element["autostart"] = info.autostart;
    element["autorestart"] = info.autorestart;
}

bool hasId(const json& element, const std::string& id)
{
    if (!element.is_object())
        return false;
    const auto it = element.find("id");
    return it != element.end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

// The document's service array; null when it has none. False when the document is not laid out as we write it,
// in which case it is better left alone than rewritten.
bool findServices(json& document, json*& services)
{
    services = nullptr;
    if (!document.is_object())
        return false;
    const auto it = document.find(kServices);
    if (it == document.end())
        return true;
    services = &*it;
    return services->is_array();
}

// Reads the file at path for a change to its service array. failure, when given, is logged for a file that is
// missing or empty, or not laid out as we write it; a parse error reports itself.
bool readForChange(const QString& path, const char* failure, json& document, json*& services)
{
    const QByteArray content = ConfigFile::ReadFile(path);
    if (!content.isEmpty() && !parse(content, document))
        return false;
    if (content.isEmpty() || !findServices(document, services)) {
        if (failure)
            qDebug() << failure;
        return false;
    }
    return true;
}

} // namespace

void ConfigFile::setPath(const QString& path)
{
    m_path = path;
}

QByteArray ConfigFile::ReadFile(const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "file open failed %s\n", path.toLocal8Bit().constData());
        return {};
    }
    return file.readAll();
}

bool ConfigFile::SaveConf(const json& document)
{
    const std::string text = document.dump(4, ' ', false, json::error_handler_t::replace) + '\n';
    // QSaveFile writes beside the target and renames over it, so a failed write leaves the old file intact.
    QSaveFile file(m_path);
    if (m_path.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qDebug() << "SaveConf failed" << m_path << file.errorString();
        return false;
    }
    // Flushed here because QSaveFile::commit does not notice a short write in its own final flush (disk full).
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.flush() || !file.commit()) {
        qDebug() << "SaveConf failed" << m_path << file.errorString();
        return false;
    }
    return true;
}

bool ConfigFile::LoadConf(const QString& filePath, ServiceMap& table)
{
    const QByteArray content = ReadFile(filePath);
    if (content.isEmpty()) {
        qDebug() << "LoadConf failed";
        return false;
    }
    m_path = filePath;

    json document;
    if (!parse(content, document))
        return false;
    json* services = nullptr;
    if (!findServices(document, services)) {
        qDebug() << "LoadConf failed" << filePath << "is not a service list";
        return false;
    }
    if (!services)
        return true;
    for (std::size_t index = 0; index < services->size(); ++index) {
        ServiceInfo info;
        if (!readRecord((*services)[index], info)) {
            qDebug() << "LoadConf skipped incomplete service" << index;
            continue;
        }
        if (!table.contains(info.id))
            table.insert(info.id, info);
    }
    return true;
}

bool ConfigFile::AddService(const ServiceInfo& info)
{
    json document;
    json* services = nullptr;
    if (!readForChange(m_path, "AddService failed", document, services))
        return false;
    if (!services)
        services = &(document[kServices] = json::array());

    json element = json::object();
    element["id"] = info.id.toStdString();
    writeFields(element, info);
    services->push_back(std::move(element));
    return SaveConf(document);
}

bool ConfigFile::EditService(const QString& id, const ServiceInfo& info)
{
    json document;
    json* services = nullptr;
    if (!readForChange(m_path, nullptr, document, services))
        return false;

    if (services) {
        const std::string key = id.toStdString();
        for (json& element : *services) {
            if (hasId(element, key)) {
                writeFields(element, info);
                break;
            }
        }
    }
    return SaveConf(document);
}

bool ConfigFile::RemoveService(const QString& id)
{
    json document;
    json* services = nullptr;
    if (!readForChange(m_path, "RemoveService failed", document, services))
        return false;

    if (services) {
        const std::string key = id.toStdString();
        for (auto it = services->begin(); it != services->end(); ++it) {
            if (hasId(*it, key)) {
                services->erase(it);
                break;
            }
        }
    }
    return SaveConf(document);
}

bool ConfigFile::ReadValue(const QString& key, QByteArray& out) const
{
    const QByteArray content = ReadFile(m_path);
    if (content.isEmpty())
        return false;
    json document;
    if (!parse(content, document))
        return false;
    if (!document.is_object())
        return false;
    const auto it = document.find(key.toStdString());
    if (it == document.end() || !it->is_string())
        return false;
    out = QByteArray::fromStdString(it->get_ref<const std::string&>());
    return true;
}
