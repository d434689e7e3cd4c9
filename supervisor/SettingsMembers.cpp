#include "SettingsMembers.h"

#include "StopSignal.h"

#include <QDebug>
#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using nlohmann::json;

namespace
{

// One optional member: how it reads (false, leaving settings as they were, when the value is not one it takes), how
// it is written, and whether two settings agree on it.
struct Member {
    const char* key;
    const char* expected; // completes "must be" in the log line
    bool (*read)(const json& value, ServiceSettings& settings);
    json (*write)(const ServiceSettings& settings);
    bool (*same)(const ServiceSettings& a, const ServiceSettings& b);
};

// A whole number from min up to the largest int, also when it is written with a fraction of zero (3e3).
std::optional<int> wholeNumber(const json& value, int min)
{
    if (!value.is_number())
        return std::nullopt;
    const double number = value.get<double>();
    if (!(number >= min && number <= std::numeric_limits<int>::max()) || number != std::floor(number))
        return std::nullopt;
    return int(number);
}

// A text the system can hand on: a NUL would cut an argument, a name or a folder short.
std::optional<QString> plainText(const json& value)
{
    if (!value.is_string())
        return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.find('\0') != std::string::npos)
        return std::nullopt;
    return QString::fromStdString(text);
}

template <int ServiceSettings::*field, int min> Member number(const char* key, const char* expected)
{
    return { key, expected,
             [](const json& value, ServiceSettings& settings) {
                 const std::optional<int> read = wholeNumber(value, min);
                 if (read)
                     settings.*field = *read;
                 return read.has_value();
             },
             [](const ServiceSettings& settings) { return json(settings.*field); },
             [](const ServiceSettings& a, const ServiceSettings& b) { return a.*field == b.*field; } };
}

// Unset by default, and null reads as unset.
template <std::optional<int> ServiceSettings::*field, int min>
Member optionalNumber(const char* key, const char* expected)
{
    return { key, expected,
             [](const json& value, ServiceSettings& settings) {
                 const std::optional<int> read = wholeNumber(value, min);
                 if (read || value.is_null())
                     settings.*field = read;
                 return read || value.is_null();
             },
             [](const ServiceSettings& settings) { return settings.*field ? json(*(settings.*field)) : json(); },
             [](const ServiceSettings& a, const ServiceSettings& b) { return a.*field == b.*field; } };
}

bool readWorkdir(const json& value, ServiceSettings& settings)
{
    const std::optional<QString> text = plainText(value);
    if (text)
        settings.workdir = *text;
    return text.has_value();
}

bool readArgv(const json& value, ServiceSettings& settings)
{
    if (!value.is_array())
        return false;
    QStringList argv;
    for (const json& item : value) {
        const std::optional<QString> text = plainText(item);
        if (!text)
            return false;
        argv.append(*text);
    }
    settings.argv = argv;
    return true;
}

json writeArgv(const ServiceSettings& settings)
{
    json argv = json::array();
    for (const QString& argument : settings.argv.value_or(QStringList()))
        argv.push_back(argument.toStdString());
    return argv;
}

bool readDependsOn(const json& value, ServiceSettings& settings)
{
    if (!value.is_array())
        return false;
    QStringList ids;
    for (const json& item : value) {
        const std::optional<QString> text = plainText(item);
        if (!text || text->isEmpty())
            return false;
        ids.append(*text);
    }
    settings.dependsOn = ids;
    return true;
}

json writeDependsOn(const ServiceSettings& settings)
{
    json ids = json::array();
    for (const QString& id : settings.dependsOn)
        ids.push_back(id.toStdString());
    return ids;
}

// One of {"tcp": "HOST:PORT"}, {"logLine": "PATTERN"}, {"delayMs": N}.
bool readReady(const json& value, ServiceSettings& settings)
{
    if (!value.is_object() || value.size() != 1)
        return false;
    ReadyProbe probe;
    const auto member = value.begin();
    if (member.key() == "delayMs") {
        const std::optional<int> delay = wholeNumber(*member, 0);
        if (!delay)
            return false;
        probe.delayMs = *delay;
    } else {
        const std::optional<QString> text = plainText(*member);
        if (!text || text->isEmpty())
            return false;
        probe.target = *text;
        if (member.key() == "tcp") {
            probe.kind = ReadyProbe::Kind::Tcp;
            const int colon = text->lastIndexOf(QLatin1Char(':'));
            bool numeric = false;
            const int port = text->mid(colon + 1).toInt(&numeric);
            if (colon <= 0 || !numeric || port < 1 || port > 65535)
                return false;
        } else if (member.key() == "logLine") {
            probe.kind = ReadyProbe::Kind::LogLine;
            if (!QRegularExpression(*text).isValid())
                return false;
        } else {
            return false;
        }
    }
    settings.ready = probe;
    return true;
}

json writeReady(const ServiceSettings& settings)
{
    if (!settings.ready)
        return json();
    const ReadyProbe& probe = *settings.ready;
    switch (probe.kind) {
    case ReadyProbe::Kind::Tcp:
        return json { { "tcp", probe.target.toStdString() } };
    case ReadyProbe::Kind::LogLine:
        return json { { "logLine", probe.target.toStdString() } };
    case ReadyProbe::Kind::Delay:
        break;
    }
    return json { { "delayMs", probe.delayMs } };
}

bool readEnv(const json& value, ServiceSettings& settings)
{
    if (!value.is_object())
        return false;
    ServiceSettings::Environment env;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& name = it.key();
        if (name.empty() || name.find_first_of(std::string("=\0", 2)) != std::string::npos)
            return false;
        if (it->is_null()) {
            env.insert(QString::fromStdString(name), std::nullopt);
            continue;
        }
        const std::optional<QString> text = plainText(*it);
        if (!text)
            return false;
        env.insert(QString::fromStdString(name), *text);
    }
    settings.env = env;
    return true;
}

json writeEnv(const ServiceSettings& settings)
{
    json env = json::object();
    for (auto it = settings.env.cbegin(); it != settings.env.cend(); ++it)
        env[it.key().toStdString()] = it.value() ? json(it.value()->toStdString()) : json();
    return env;
}

bool readBackoff(const json& value, ServiceSettings& settings)
{
    if (!value.is_number() || !(value.get<double>() >= 1))
        return false;
    settings.restartBackoff = value.get<double>();
    return true;
}

// 2 rather than 2.0, as a hand would write it.
json writeBackoff(const ServiceSettings& settings)
{
    const double backoff = settings.restartBackoff;
    if (backoff == std::floor(backoff) && backoff <= std::numeric_limits<int>::max())
        return json(int(backoff));
    return json(backoff);
}

bool readRestartOn(const json& value, ServiceSettings& settings)
{
    if (value == "always")
        settings.restartOn = ServiceSettings::RestartOn::Always;
    else if (value == "failure")
        settings.restartOn = ServiceSettings::RestartOn::Failure;
    else
        return false;
    return true;
}

bool readTty(const json& value, ServiceSettings& settings)
{
    if (!value.is_boolean())
        return false;
    settings.tty = value.get<bool>();
    return true;
}

bool readStopSignal(const json& value, ServiceSettings& settings)
{
    if (!value.is_string() || !StopSignal::isKnown(QString::fromStdString(value.get<std::string>())))
        return false;
    settings.stopSignal = StopSignal::stored(QString::fromStdString(value.get<std::string>()));
    return true;
}

std::string stopSignalChoices()
{
    QStringList quoted;
    for (const QString& name : StopSignal::names()) {
        if (!name.isEmpty())
            quoted.append(QLatin1Char('"') + name + QLatin1Char('"'));
    }
    return QStringLiteral("one of ").toStdString() + quoted.join(QStringLiteral(", ")).toStdString();
}

bool readDaemon(const json& value, ServiceSettings& settings)
{
    if (!value.is_boolean())
        return false;
    settings.daemon = value.get<bool>();
    return true;
}

bool readPidFile(const json& value, ServiceSettings& settings)
{
    const std::optional<QString> text = plainText(value);
    if (text)
        settings.pidFile = *text;
    return text.has_value();
}

const std::vector<Member>& members()
{
    static const std::string stopSignalExpected = stopSignalChoices();
    using S = ServiceSettings;
    static const std::vector<Member> all {
        { "workdir", "a text", readWorkdir, [](const S& s) { return json(s.workdir.toStdString()); },
          [](const S& a, const S& b) { return a.workdir == b.workdir; } },
        { "argv", "an array of texts", readArgv, writeArgv, [](const S& a, const S& b) { return a.argv == b.argv; } },
        { "env", "an object of names (not empty, without '=') to texts or null", readEnv, writeEnv,
          [](const S& a, const S& b) { return a.env == b.env; } },
        number<&S::stopTimeout, 0>("stopTimeout", "a whole number of milliseconds, 0 or more"),
        { "stopSignal", stopSignalExpected.c_str(), readStopSignal,
          [](const S& s) { return json(StopSignal::effectiveName(s.stopSignal).toStdString()); },
          [](const S& a, const S& b) {
              return StopSignal::effectiveName(a.stopSignal) == StopSignal::effectiveName(b.stopSignal);
          } },
        { "daemon", "true or false", readDaemon, [](const S& s) { return json(s.daemon); },
          [](const S& a, const S& b) { return a.daemon == b.daemon; } },
        { "pidFile", "a text", readPidFile, [](const S& s) { return json(s.pidFile.toStdString()); },
          [](const S& a, const S& b) { return a.pidFile == b.pidFile; } },
        number<&S::restartDelay, 0>("restartDelay", "a whole number of milliseconds, 0 or more"),
        { "restartBackoff", "a number, 1 or more", readBackoff, writeBackoff,
          [](const S& a, const S& b) { return a.restartBackoff == b.restartBackoff; } },
        optionalNumber<&S::restartMaxDelay, 0>("restartMaxDelay", "a whole number of milliseconds, 0 or more, or null"),
        optionalNumber<&S::restartResetAfter, 0>("restartResetAfter",
                                                 "a whole number of milliseconds, 0 or more, or null"),
        { "restartOn", "\"always\" or \"failure\"", readRestartOn,
          [](const S& s) { return json(s.restartOn == S::RestartOn::Failure ? "failure" : "always"); },
          [](const S& a, const S& b) { return a.restartOn == b.restartOn; } },
        optionalNumber<&S::giveUpAfter, 1>("giveUpAfter", "a whole number, 1 or more, or null"),
        optionalNumber<&S::giveUpWindow, 1>("giveUpWindow", "a whole number of milliseconds, 1 or more, or null"),
        optionalNumber<&S::logMaxBytes, 0>("logMaxBytes", "a whole number of bytes, 0 or more, or null"),
        optionalNumber<&S::logKeep, 0>("logKeep", "a whole number, 0 or more, or null"),
        { "dependsOn", "an array of service ids", readDependsOn, writeDependsOn,
          [](const S& a, const S& b) { return a.dependsOn == b.dependsOn; } },
        { "ready", "one of {\"tcp\": \"HOST:PORT\"}, {\"logLine\": \"PATTERN\"} or {\"delayMs\": N}", readReady,
          writeReady, [](const S& a, const S& b) { return a.ready == b.ready; } },
        number<&S::readyTimeout, 1>("readyTimeoutMs", "a whole number of milliseconds, 1 or more"),
        { "tty", "true or false", readTty, [](const S& s) { return json(s.tty); },
          [](const S& a, const S& b) { return a.tty == b.tty; } },
    };
    return all;
}

} // namespace

namespace SettingsMembers
{

void read(const json& element, const QString& id, ServiceSettings& settings)
{
    for (const Member& member : members()) {
        const auto it = element.find(member.key);
        if (it != element.end() && !member.read(*it, settings))
            qDebug() << "LoadConf: service" << id << "member" << member.key << "must be" << member.expected
                     << "- it reads as its default";
    }
}

void write(json& element, const ServiceSettings& settings)
{
    const ServiceSettings defaults;
    for (const Member& member : members()) {
        const bool atDefault = member.same(settings, defaults);
        const auto it = element.find(member.key);
        if (it != element.end()) {
            ServiceSettings held;
            const bool valid = member.read(*it, held);
            if (valid ? member.same(held, settings) : atDefault)
                continue;
        }
        if (atDefault)
            element.erase(member.key);
        else
            element[member.key] = member.write(settings);
    }
}

} // namespace SettingsMembers
