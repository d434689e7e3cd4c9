/*
 * Reads the log settings out of a parsed JSON document. fromDocument() starts from the defaults
 * and looks at each key on its own, so an unusable value costs only that one setting and adds a
 * line to problems. limitsFor() then lays a service's own values over the result.
 */
#include "LogSettings.h"

#include <QDir>

#include <nlohmann/json.hpp>

#include <cmath>

using nlohmann::json;

namespace
{

// Whole and not negative, within what a double holds exactly.
std::optional<qint64> count(const json& value)
{
    if (!value.is_number())
        return std::nullopt;
    const double number = value.get<double>();
    // The range test is negated so that NaN, which fails both comparisons, is refused too. 5.0
    // passes as 5, while 2.5 differs from its floor and does not.
    if (!(number >= 0 && number <= 9007199254740992.0) || number != std::floor(number))
        return std::nullopt;
    return qint64(number);
}

} // namespace

LogSettings LogSettings::fromDocument(const json& document, const QString& appDir, const QString& defaultDir)
{
    LogSettings settings;
    settings.dir = defaultDir;
    if (!document.is_object())
        return settings;
    const auto problem = [&settings](const char* key, const char* expected) {
        settings.problems << QStringLiteral("\"%1\" must be %2; it reads as its default")
                                 .arg(QLatin1String(key), QLatin1String(expected));
    };
    if (const auto it = document.find("logDir"); it != document.end()) {
        if (it->is_string() && !it->get_ref<const std::string&>().empty()) {
            // An absolute path is kept; "../logs" with appDir "/opt/app" becomes "/opt/logs".
            settings.dir
                = QDir::cleanPath(QDir(appDir).absoluteFilePath(QString::fromStdString(it->get<std::string>())));
            settings.dirSet = true;
        } else
            problem("logDir", "a folder's path");
    }
    if (const auto it = document.find("logMaxBytes"); it != document.end()) {
        if (const std::optional<qint64> bytes = count(*it))
            settings.limits.maxBytes = *bytes;
        else
            problem("logMaxBytes", "a whole number of bytes, 0 or more");
    }
    if (const auto it = document.find("logKeep"); it != document.end()) {
        const std::optional<qint64> keep = count(*it);
        // Checked while still 64 bits wide, so that the cast to int cannot lose anything.
        if (keep && *keep <= 1000)
            settings.limits.keep = int(*keep);
        else
            problem("logKeep", "a whole number from 0 to 1000");
    }
    if (const auto it = document.find("echoServiceOutput"); it != document.end()) {
        if (it->is_boolean())
            settings.echoServiceOutput = it->get<bool>();
        else
            problem("echoServiceOutput", "true or false");
    }
    return settings;
}

// Tests whether a value is set, not what it is: an own 0 replaces the default as well. Values are
// taken without a range check.
LogLimits LogSettings::limitsFor(const std::optional<int>& maxBytes, const std::optional<int>& keep) const
{
    LogLimits own = limits;
    if (maxBytes)
        own.maxBytes = *maxBytes;
    if (keep)
        own.keep = *keep;
    return own;
}
