#include "AppSettings.h"

#include "ConfigDocument.h"
#include "Product.h"

#include <QFile>

using nlohmann::json;

namespace
{

QString wrongType(const char* member, const char* expected)
{
    return QStringLiteral("\"%1\" must be %2; it reads as its default")
        .arg(QLatin1String(member), QLatin1String(expected));
}

// A text member; a member of another type is a problem and reads as absent.
std::optional<QString> text(const json& document, const char* member, QStringList& problems)
{
    const auto it = document.find(member);
    if (it == document.end())
        return std::nullopt;
    if (!it->is_string()) {
        problems << wrongType(member, "a text");
        return std::nullopt;
    }
    return QString::fromStdString(it->get_ref<const std::string&>());
}

// The file's document; discarded when there is none to read members from, with the reason in problems.
json readDocument(const QString& path, QStringList& problems)
{
    QFile file(path);
    if (!file.exists())
        return json(json::value_t::discarded);
    if (!file.open(QIODevice::ReadOnly)) {
        problems << QStringLiteral("cannot be read (%1); every member reads as its default").arg(file.errorString());
        return json(json::value_t::discarded);
    }
    ConfigDocument parsed;
    if (!parsed.parse(file.readAll())) {
        problems << QStringLiteral("is not JSON (%1); every member reads as its default")
                        .arg(QString::fromStdString(parsed.error()));
        return json(json::value_t::discarded);
    }
    // Read whole or not at all: a '?' in place of a bad byte could make a wrong value look right.
    if (parsed.hasForeignBytes()) {
        problems << QStringLiteral("holds bytes that are not UTF-8; every member reads as its default");
        return json(json::value_t::discarded);
    }
    if (!parsed.document().is_object()) {
        problems << QStringLiteral("is not a JSON object; every member reads as its default");
        return json(json::value_t::discarded);
    }
    return std::move(parsed.document());
}

} // namespace

AppSettings AppSettings::read(const QString& appDir, const QString& defaultLogsDir)
{
    const QString path = Product::etcFile(appDir, Product::kCommConf);
    AppSettings settings;
    json document = readDocument(path, settings.problems);
    settings.log = LogSettings::fromDocument(document, appDir, defaultLogsDir);
    settings.problems << settings.log.problems;
    if (QFile::exists(path))
        settings.center = ServiceCenter::Settings::fromDocument(document, path);
    if (!document.is_object())
        return settings;
    if (!settings.center.cipher.problem().isEmpty())
        settings.problems << settings.center.cipher.problem();
    if (!settings.center.addressProblem.isEmpty())
        settings.problems << settings.center.addressProblem;
    settings.title = text(document, "title", settings.problems);
    settings.desc = text(document, "desc", settings.problems);
    settings.homePageUrl = text(document, "homePageUrl", settings.problems).value_or(QString());
    if (const auto it = document.find("notifyOnExit"); it != document.end()) {
        if (it->is_boolean())
            settings.notifyOnExit = it->get<bool>();
        else
            settings.problems << wrongType("notifyOnExit", "true or false");
    }
    return settings;
}
