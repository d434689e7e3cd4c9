/*
 * Translates the optional members of a service's JSON element into ServiceSettings and back,
 * driven by one table whose rows pair a key with its reader, writer and comparison. Reading walks
 * the table, looks each key up in the element and lets the row's reader fill its own field; a
 * reader parses the whole value first and assigns only on success, so a bad value changes nothing.
 * Writing walks the same table and touches just the members whose meaning has changed, which keeps
 * a hand-written file as its owner wrote it. The table is built at first use and is the only state
 * kept between calls.
 */
#include "SettingsMembers.h"

#include "StopSignal.h"

#include <QDebug>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <initializer_list>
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
    // These are plain function pointers, so a lambda given for one must capture nothing; whatever
    // it needs comes through its parameters or as a template argument.
    bool (*read)(const json& value, ServiceSettings& settings);
    // SettingsMembers::write calls this only for a setting that differs from its default, so the
    // result for an unset value never reaches the file from there.
    json (*write)(const ServiceSettings& settings);
    // Looks at this member alone. SettingsMembers::write depends on that when it compares settings
    // of which just one member has been read.
    bool (*same)(const ServiceSettings& a, const ServiceSettings& b);
};

// A whole number from min up to the largest int, also when it is written with a fraction of zero (3e3).
std::optional<int> wholeNumber(const json& value, int min)
{
    if (!value.is_number())
        return std::nullopt;
    // Taken as a double whatever way the number is written, so a huge integer such as 10000000000
    // fails the range check below instead of wrapping round in an int.
    const double number = value.get<double>();
    // The range is checked before the cast, since converting a double that an int cannot hold is
    // undefined. Negating the whole range test also refuses a NaN, for which every comparison is
    // false. 3e3 passes and gives 3000; 3000.5 differs from its floor and is refused.
    if (!(number >= min && number <= std::numeric_limits<int>::max()) || number != std::floor(number))
        return std::nullopt;
    return int(number);
}

// A text the system can hand on: a NUL would cut an argument, a name or a folder short.
std::optional<QString> plainText(const json& value)
{
    if (!value.is_string())
        return std::nullopt;
    // A reference into the JSON value, not a copy; it holds as long as value does.
    const std::string& text = value.get_ref<const std::string&>();
    // The search covers the string's full length, so it finds a NUL that JSON carries in as an
    // escape, and that a C string function would take for the end.
    if (text.find('\0') != std::string::npos)
        return std::nullopt;
    return QString::fromStdString(text);
}

// The field and its lowest value are template arguments rather than parameters, so the lambdas
// capture nothing and convert to the function pointers in Member. Each field thus gets its own set
// of three functions.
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
                 // For null, wholeNumber gives nothing, and assigning that clears the field. Any
                 // other unusable value, such as the text "5", skips the assignment and is
                 // reported as refused.
                 if (read || value.is_null())
                     settings.*field = read;
                 return read || value.is_null();
             },
             [](const ServiceSettings& settings) { return settings.*field ? json(*(settings.*field)) : json(); },
             [](const ServiceSettings& a, const ServiceSettings& b) { return a.*field == b.*field; } };
}

// An empty text is accepted; it is also the default, and means that the folder is chosen at
// launch.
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
    // Collected aside, so that a bad item halfway through leaves settings.argv as it was. An empty
    // array is accepted and gives a set but empty list, which is not the same as unset.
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
    // Unset would come out as an empty array here, which reads back as set. That does not happen
    // through SettingsMembers::write, because unset is the default and is not written.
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
        // One empty id refuses the whole list, not just that item, so a service never gets part of
        // the dependencies written for it.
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

// "HOST:PORT" with a port a connection can be made to.
bool isAddress(const QString& text)
{
    // The last colon separates the port, so colons within the host do no harm: in "[::1]:80" it is
    // at index 5 and the port reads as 80. Without a colon the index is -1 and the whole text is
    // tried as a port, but "8080" alone still fails on colon > 0, as does ":8080", which has no
    // host.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    bool numeric = false;
    const int port = text.mid(colon + 1).toInt(&numeric);
    return colon > 0 && numeric && port >= 1 && port <= 65535;
}

// http:// only: the probe speaks plain HTTP, and a URL it cannot reach as written would fail every time.
bool isHttpUrl(const QString& text)
{
    // Strict mode makes a malformed URL invalid where the default mode would try to repair it.
    // Below, port(80) stands in 80 when the URL names no port, so that check refuses only an
    // explicit port 0.
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("http") && !url.host().isEmpty() && url.userInfo().isEmpty()
        && url.port(80) >= 1;
}

std::optional<QStringList> programAndArguments(const json& value)
{
    if (!value.is_array() || value.empty())
        return std::nullopt;
    QStringList argv;
    for (const json& item : value) {
        const std::optional<QString> text = plainText(item);
        if (!text)
            return std::nullopt;
        argv.append(*text);
    }
    // The array was found not empty above, so there is a first item. Only the program must be a
    // non-empty text; later arguments may be empty.
    if (argv.first().isEmpty())
        return std::nullopt;
    return argv;
}

// The probe of a ready or health object: exactly one of the kinds allowed, "status" only beside "http", and no
// member but those and the caller's own.
std::optional<ReadyProbe> readProbe(const json& value, std::initializer_list<ReadyProbe::Kind> allowed,
                                    std::initializer_list<const char*> ownMembers)
{
    if (!value.is_object())
        return std::nullopt;
    const auto isAllowed = [&allowed](ReadyProbe::Kind kind) {
        return std::find(allowed.begin(), allowed.end(), kind) != allowed.end();
    };
    // Shows that a member naming the kind has been seen. The result is built in probe, which may
    // still change after this is set.
    std::optional<ReadyProbe> found;
    bool hasStatus = false;
    ReadyProbe probe;
    for (auto member = value.begin(); member != value.end(); ++member) {
        const std::string& key = member.key();
        // The caller's own members are passed over unchecked; readHealth reads and checks them
        // itself afterwards.
        if (std::any_of(ownMembers.begin(), ownMembers.end(), [&key](const char* own) { return key == own; }))
            continue;
        if (key == "status") {
            // The accepted range is 100 to 599: wholeNumber takes care of the lower end, the next
            // line of the upper.
            const std::optional<int> status = wholeNumber(*member, 100);
            if (!status || *status > 599)
                return std::nullopt;
            probe.status = *status;
            hasStatus = true;
            continue;
        }
        // Every key that gets here should name a kind, so a second one refuses the object: {"tcp":
        // "localhost:80", "delayMs": 500} is ambiguous and gives no probe.
        if (found)
            return std::nullopt;
        if (key == "delayMs") {
            const std::optional<int> delay = wholeNumber(*member, 0);
            if (!delay)
                return std::nullopt;
            probe.kind = ReadyProbe::Kind::Delay;
            probe.delayMs = *delay;
        } else if (key == "exec") {
            const std::optional<QStringList> argv = programAndArguments(*member);
            if (!argv)
                return std::nullopt;
            probe.kind = ReadyProbe::Kind::Exec;
            probe.argv = *argv;
        } else {
            // The kinds given as a text and every unknown key come this way. An unknown key
            // matches none of the names below and ends in the last branch, so a misspelt member
            // refuses the whole object instead of being ignored.
            const std::optional<QString> text = plainText(*member);
            if (!text || text->isEmpty())
                return std::nullopt;
            probe.target = *text;
            // Key and content must both fit. A "tcp" value without a port fails isAddress, matches
            // no other key and is refused. A pattern is compiled here just to learn whether it is
            // valid.
            if (key == "tcp" && isAddress(*text))
                probe.kind = ReadyProbe::Kind::Tcp;
            else if (key == "http" && isHttpUrl(*text))
                probe.kind = ReadyProbe::Kind::Http;
            else if (key == "logLine" && QRegularExpression(*text).isValid())
                probe.kind = ReadyProbe::Kind::LogLine;
            else
                return std::nullopt;
        }
        found = probe;
    }
    // Checked after the loop because members come in the order of their keys, not by meaning:
    // "status" may be met before or after the kind. An empty object, or one with only the caller's
    // members, ends here with nothing found.
    if (!found || !isAllowed(probe.kind) || (hasStatus && probe.kind != ReadyProbe::Kind::Http))
        return std::nullopt;
    return probe;
}

// The inverse of readProbe: what it gives reads back as an equal probe. Fields that do not belong
// to the kind are left out, as is a status of 200, which reading supplies by itself.
json writeProbe(const ReadyProbe& probe)
{
    switch (probe.kind) {
    case ReadyProbe::Kind::Tcp:
        // The inner braces hold a text and a value, which the JSON library takes for a key and its
        // value, so this is an object with one member and not an array.
        return json { { "tcp", probe.target.toStdString() } };
    case ReadyProbe::Kind::Http: {
        json object { { "http", probe.target.toStdString() } };
        if (probe.status != ReadyProbe::kDefaultStatus)
            object["status"] = probe.status;
        return object;
    }
    case ReadyProbe::Kind::LogLine:
        return json { { "logLine", probe.target.toStdString() } };
    case ReadyProbe::Kind::Exec: {
        json argv = json::array();
        for (const QString& argument : probe.argv)
            argv.push_back(argument.toStdString());
        return json { { "exec", argv } };
    }
    case ReadyProbe::Kind::Delay:
        break;
    }
    return json { { "delayMs", probe.delayMs } };
}

bool readReady(const json& value, ServiceSettings& settings)
{
    using K = ReadyProbe::Kind;
    // All five kinds are allowed and there are no members of the caller's own. Null is no object
    // and is refused: leaving the member out is how to have no ready probe.
    const std::optional<ReadyProbe> probe = readProbe(value, { K::Tcp, K::Http, K::LogLine, K::Exec, K::Delay }, {});
    if (probe)
        settings.ready = probe;
    return probe.has_value();
}

json writeReady(const ServiceSettings& settings)
{
    return settings.ready ? writeProbe(*settings.ready) : json();
}

// A line of output and a delay since the launch say nothing of a program that has run for a while.
bool readHealth(const json& value, ServiceSettings& settings)
{
    using K = ReadyProbe::Kind;
    const std::optional<ReadyProbe> probe = readProbe(value, { K::Tcp, K::Http, K::Exec },
                                                      { "intervalMs", "timeoutMs", "failures", "restartOnUnhealthy" });
    if (!probe)
        return false;
    // Starts from the defaults and reaches settings only when every member has been accepted, so
    // one bad number refuses the whole health object, its probe included.
    HealthCheck health;
    health.probe = *probe;
    // A missing key counts as success and leaves the default in out; a key with an unusable value
    // gives false. The lowest value is 1, so null and 0 are refused too.
    const auto number = [&value](const char* key, int* out) {
        const auto it = value.find(key);
        if (it == value.end())
            return true;
        const std::optional<int> read = wholeNumber(*it, 1);
        if (read)
            *out = *read;
        return read.has_value();
    };
    if (!number("intervalMs", &health.intervalMs) || !number("timeoutMs", &health.timeoutMs)
        || !number("failures", &health.failures))
        return false;
    const auto restart = value.find("restartOnUnhealthy");
    if (restart != value.end()) {
        if (!restart->is_boolean())
            return false;
        health.restartOnUnhealthy = restart->get<bool>();
    }
    settings.health = health;
    return true;
}

json writeHealth(const ServiceSettings& settings)
{
    if (!settings.health)
        return json();
    const HealthCheck& health = *settings.health;
    // Begins with the probe's own object and adds the check's members beside it, the flat form
    // readHealth expects. Defaults are left out: a tcp probe with an interval of 5000 gives
    // {"intervalMs": 5000, "tcp": "localhost:80"}.
    json object = writeProbe(health.probe);
    if (health.intervalMs != HealthCheck::kDefaultIntervalMs)
        object["intervalMs"] = health.intervalMs;
    if (health.timeoutMs != HealthCheck::kDefaultTimeoutMs)
        object["timeoutMs"] = health.timeoutMs;
    if (health.failures != HealthCheck::kDefaultFailures)
        object["failures"] = health.failures;
    if (!health.restartOnUnhealthy)
        object["restartOnUnhealthy"] = false;
    return object;
}

bool readEnv(const json& value, ServiceSettings& settings)
{
    if (!value.is_object())
        return false;
    ServiceSettings::Environment env;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& name = it.key();
        // The length 2 is given because a string made from the bare literal would end at its NUL
        // and search for '=' alone. A name with either character could not be told from its value
        // in an environment entry.
        if (name.empty() || name.find_first_of(std::string("=\0", 2)) != std::string::npos)
            return false;
        if (it->is_null()) {
            // Kept as a name without a value, which is different from an empty text: the first
            // removes the variable, the second sets it to nothing.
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
    // Made an object from the start, so that an environment without names gives {} and not null,
    // which readEnv would refuse. A name without a value is written as null, as it was read.
    json env = json::object();
    for (auto it = settings.env.cbegin(); it != settings.env.cend(); ++it)
        env[it.key().toStdString()] = it.value() ? json(it.value()->toStdString()) : json();
    return env;
}

bool readBackoff(const json& value, ServiceSettings& settings)
{
    // The test is negated so that a NaN is refused along with anything below 1. A factor such as
    // 0.5 would make the pauses shorter each time.
    if (!value.is_number() || !(value.get<double>() >= 1))
        return false;
    settings.restartBackoff = value.get<double>();
    return true;
}

// 2 rather than 2.0, as a hand would write it.
json writeBackoff(const ServiceSettings& settings)
{
    const double backoff = settings.restartBackoff;
    // The upper bound is tested before the cast, as an int could not hold a larger value; such a
    // factor is written as a double, and so is one with a fraction, like 1.5.
    if (backoff == std::floor(backoff) && backoff <= std::numeric_limits<int>::max())
        return json(int(backoff));
    return json(backoff);
}

bool readRestartOn(const json& value, ServiceSettings& settings)
{
    // Comparing with a text is simply false for a value of another type, so a number or null
    // reaches the last branch without a type check first.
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
    // The type is checked first because get<bool>() throws on anything but a boolean; 0 and 1 are
    // refused too.
    if (!value.is_boolean())
        return false;
    settings.tty = value.get<bool>();
    return true;
}

bool readStopSignal(const json& value, ServiceSettings& settings)
{
    // A name must be known to StopSignal before its stored form is taken, so an unknown one leaves
    // the setting alone and the log line lists the choices.
    if (!value.is_string() || !StopSignal::isKnown(QString::fromStdString(value.get<std::string>())))
        return false;
    settings.stopSignal = StopSignal::stored(QString::fromStdString(value.get<std::string>()));
    return true;
}

std::string stopSignalChoices()
{
    // Empty names are skipped, as they would show up in the log line as a bare pair of quotes.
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

// To add a setting, add its row here: reading, writing and isMember all work from this table, and
// its order is the order in which bad members are logged. The key is the name in the file and may
// differ from the field, as "readyTimeoutMs" does from readyTimeout.
const std::vector<Member>& members()
{
    // Static because the table keeps only the pointer from c_str(), which must stay valid as long
    // as the table does; it has to be made before the table for the same reason.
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
              // Compared by effective name, so two stored values that come to the same signal
              // count as equal, and a file that spells it one way is not rewritten the other way.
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
        { "ready",
          "one of {\"tcp\": \"HOST:PORT\"}, {\"http\": \"http://HOST/PATH\", \"status\": N}, {\"logLine\": "
          "\"PATTERN\"}, {\"exec\": [\"PROGRAM\", ...]} or {\"delayMs\": N}",
          readReady, writeReady, [](const S& a, const S& b) { return a.ready == b.ready; } },
        number<&S::readyTimeout, 1>("readyTimeoutMs", "a whole number of milliseconds, 1 or more"),
        { "health",
          "an object with one of \"tcp\", \"http\" (and \"status\") or \"exec\", and optionally \"intervalMs\", "
          "\"timeoutMs\", \"failures\" (whole numbers, 1 or more) and \"restartOnUnhealthy\" (true or false)",
          readHealth, writeHealth, [](const S& a, const S& b) { return a.health == b.health; } },
        { "tty", "true or false", readTty, [](const S& s) { return json(s.tty); },
          [](const S& a, const S& b) { return a.tty == b.tty; } },
    };
    return all;
}

} // namespace

namespace SettingsMembers
{

// Expects settings fresh from their defaults: a refused member is left as it was, and only then is
// the log line right in saying that it reads as its default. Keys without a row are passed over
// silently, and one bad member does not stop the others from being read.
void read(const json& element, const QString& id, ServiceSettings& settings)
{
    for (const Member& member : members()) {
        const auto it = element.find(member.key);
        if (it != element.end() && !member.read(*it, settings))
            qDebug() << "LoadConf: service" << id << "member" << member.key << "must be" << member.expected
                     << "- it reads as its default";
    }
}

// Expects element to be a JSON object, since erasing by key throws on other types. Keys that are
// not in the table stay as they are.
void write(json& element, const ServiceSettings& settings)
{
    const ServiceSettings defaults;
    for (const Member& member : members()) {
        const bool atDefault = member.same(settings, defaults);
        const auto it = element.find(member.key);
        if (it != element.end()) {
            // The file's value is read into fresh settings, so that it is compared by meaning and
            // not by spelling: 3e3 stays when the setting is 3000.
            ServiceSettings held;
            const bool valid = member.read(*it, held);
            // A valid value stays if it means the same as the setting, even when it spells out a
            // default. An invalid one stays while the setting is at its default, since that is how
            // it reads. So for restartDelay a text in the file survives a setting of 3000 but is
            // replaced by one of 5000.
            if (valid ? member.same(held, settings) : atDefault)
                continue;
        }
        // A default is expressed by leaving the member out: with 5000 in the file and restartDelay
        // back at 3000, the key goes. Erasing a key that is not there does nothing.
        if (atDefault)
            element.erase(member.key);
        else
            element[member.key] = member.write(settings);
    }
}

// True for an exact match of a key in the table, upper and lower case told apart, whether or not
// the value beside it would be accepted.
bool isMember(const std::string& key)
{
    const std::vector<Member>& all = members();
    return std::any_of(all.begin(), all.end(), [&key](const Member& member) { return key == member.key; });
}

// Applies the very check readProbe makes for "tcp", so a caller can judge a text beforehand and
// get the same answer as reading it from the file.
bool isProbeAddress(const QString& text)
{
    return isAddress(text);
}

// The same for "http": what passes here is accepted by readProbe as a target, and what fails would
// refuse the whole probe.
bool isProbeUrl(const QString& text)
{
    return isHttpUrl(text);
}

} // namespace SettingsMembers
