#include "ConfigFile.h"
#include "ConfigDocument.h"
#include "DependencyGraph.h"
#include "SettingsMembers.h"

#include <QDebug>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

using nlohmann::json;

namespace
{

const char* const kServices = "service";

bool parse(const QByteArray& content, ConfigDocument& parsed)
{
    if (parsed.parse(content))
        return true;
    std::fprintf(stderr, "parse error %s\n", parsed.error().c_str());
    return false;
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

// Only a complete element with members of the right types makes a record; the optional members cannot sink it.
bool readRecord(const json& element, ServiceInfo& info)
{
    if (!element.is_object() || !readText(element, "id", info.id) || !readText(element, "name", info.name)
        || !readText(element, "bin", info.bin) || !readText(element, "args", info.args)
        || !readText(element, "encode", info.encode) || !readFlag(element, "autostart", info.autostart)
        || !readFlag(element, "autorestart", info.autorestart))
        return false;
    SettingsMembers::read(element, info.id, info.settings);
    return true;
}

void writeFields(json& element, const ServiceInfo& info)
{
    element["name"] = info.name.toStdString();
    element["bin"] = info.bin.toStdString();
    element["args"] = info.args.toStdString();
    element["encode"] = info.encode.toStdString();
    element["autostart"] = info.autostart;
    element["autorestart"] = info.autorestart;
    SettingsMembers::write(element, info.settings);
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
// missing or empty, or not laid out as we write it; a parse error reports itself. A file with bytes that are not
// UTF-8 is refused too: the rewrite would change them, and they may be text of a service nobody meant to touch.
bool readForChange(const QString& path, const char* failure, ConfigDocument& parsed, json*& services)
{
    const QByteArray content = ConfigFile::ReadFile(path);
    if (!content.isEmpty() && !parse(content, parsed))
        return false;
    if (parsed.hasForeignBytes()) {
        qDebug() << "Not saved:" << path << "holds bytes that are not UTF-8, which a rewrite would change;"
                 << "fix them by hand";
        return false;
    }
    if (content.isEmpty() || !findServices(parsed.document(), services)) {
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
    // As bytes: a text-mode read drops every carriage return, also one inside a string, which JSON refuses there.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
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
    // Written as the bytes are, with LF line ends on Windows too: a file rewritten unchanged stays byte for byte.
    if (m_path.isEmpty() || !file.open(QIODevice::WriteOnly)) {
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

bool ConfigFile::LoadConf(const QString& filePath, ServiceMap& table, QStringList* order)
{
    const QByteArray content = ReadFile(filePath);
    if (content.isEmpty()) {
        qDebug() << "LoadConf failed";
        return false;
    }
    m_path = filePath;

    ConfigDocument parsed;
    if (!parse(content, parsed))
        return false;
    json* services = nullptr;
    if (!findServices(parsed.document(), services)) {
        qDebug() << "LoadConf failed" << filePath << "is not a service list";
        return false;
    }
    if (parsed.hasForeignBytes())
        qDebug() << "LoadConf:" << filePath << "holds bytes that are not UTF-8; changes to it are not saved";
    if (!services)
        return true;
    for (std::size_t index = 0; index < services->size(); ++index) {
        if (parsed.isForeignService(index)) {
            qDebug() << "LoadConf skipped service" << index << "with bytes that are not UTF-8";
            continue;
        }
        ServiceInfo info;
        if (!readRecord((*services)[index], info)) {
            qDebug() << "LoadConf skipped incomplete service" << index;
            continue;
        }
        if (table.contains(info.id))
            continue;
        table.insert(info.id, info);
        if (order)
            order->append(info.id);
    }
    // A cycle could never start: its services run as if they depended on nothing; the file is left as it is.
    for (const QString& cycle : DependencyGraph::breakCycles(table))
        qDebug().noquote() << "LoadConf: the services" << cycle << "depend on each other; their dependsOn is ignored";
    return true;
}

bool ConfigFile::AddService(const ServiceInfo& info)
{
    ConfigDocument parsed;
    json* services = nullptr;
    if (!readForChange(m_path, "AddService failed", parsed, services))
        return false;
    if (!services)
        services = &(parsed.document()[kServices] = json::array());

    json element = json::object();
    element["id"] = info.id.toStdString();
    writeFields(element, info);
    services->push_back(std::move(element));
    return SaveConf(parsed.document());
}

bool ConfigFile::EditService(const QString& id, const ServiceInfo& info)
{
    ConfigDocument parsed;
    json* services = nullptr;
    if (!readForChange(m_path, nullptr, parsed, services))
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
    return SaveConf(parsed.document());
}

bool ConfigFile::RemoveService(const QString& id)
{
    ConfigDocument parsed;
    json* services = nullptr;
    if (!readForChange(m_path, "RemoveService failed", parsed, services))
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
    return SaveConf(parsed.document());
}
