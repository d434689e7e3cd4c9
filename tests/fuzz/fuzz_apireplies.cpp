// The API's list of services and the metrics page for services of any ids, names, programs and environment names,
// with any figures for their processor time and memory, on a real supervisor whose services never start. The list
// is JSON that parses, with every service's texts as they were (a lone surrogate as U+FFFD) and its figures numbers
// or null; the metrics are lines of Prometheus's text format, valid UTF-8, whose labels unescape to the id and the
// name and whose values are numbers.
#include "RequestValues.h"
#include "ServiceApi.h"
#include "ServiceControl.h"
#include "ServiceManage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace
{

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) { }

// In memory where the system has a place for it: every input rewrites the service file.
QString folderTemplate()
{
    return QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/tendwell-fuzz-XXXXXX")
                                                     : QDir::tempPath() + QStringLiteral("/tendwell-fuzz-XXXXXX");
}

struct Environment {
    QTemporaryDir dir { folderTemplate() };
    std::unique_ptr<ServiceManage> manage;
    std::unique_ptr<ServiceControl> control;
    std::unique_ptr<ServiceApi> api;

    Environment()
    {
        check(dir.isValid() && QDir(dir.path()).mkpath(QStringLiteral("etc")));
        QFile conf(dir.filePath(QStringLiteral("etc/service.conf")));
        check(conf.open(QIODevice::WriteOnly) && conf.write("{}\n") == 3);
        conf.close();
        manage = std::make_unique<ServiceManage>(dir.path());
        check(manage->loadConfig());
        control = std::make_unique<ServiceControl>(*manage, nullptr);
        api = std::make_unique<ServiceApi>(control.get());
    }
};

Environment* environment = nullptr;

// Either UTF-8, as a file holds it, or UTF-16 units as they come, lone surrogates and all.
QString text(FuzzedDataProvider& input)
{
    const std::string bytes = input.ConsumeRandomLengthString(64);
    if (input.ConsumeBool())
        return QString::fromStdString(bytes);
    return QString(reinterpret_cast<const QChar*>(bytes.data()), int(bytes.size() / 2));
}

// Any double, the ones arithmetic rarely makes included.
double figure(FuzzedDataProvider& input)
{
    if (input.ConsumeBool())
        return input.ConsumeFloatingPoint<double>();
    return input.PickValueInArray({ std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(), -0.0, 4.9e-324, 1e300 });
}

// The UTF-8 the list gives for a text: a lone surrogate becomes U+FFFD.
std::string listed(const QString& text)
{
    QString whole;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            whole += c;
            whole += text.at(++i);
        } else {
            whole += c.isSurrogate() ? QChar(QChar::ReplacementCharacter) : c;
        }
    }
    return whole.toStdString();
}

bool validUtf8(std::string_view bytes)
{
    return QString::fromUtf8(bytes.data(), int(bytes.size())).toUtf8() == QByteArray(bytes.data(), int(bytes.size()));
}

bool isNumberOrNull(const nlohmann::json& value)
{
    return value.is_null() || value.is_number();
}

CenterRoutes::Reply get(const char* path)
{
    const std::optional<RequestValues> values = RequestValues::fromTarget(path);
    check(values.has_value());
    const ServiceApi::Request request = environment->api->handle("GET", *values);
    check(request.kind == ServiceApi::Request::Answer && request.reply.status == 200);
    return request.reply;
}

void checkList(const std::vector<ServiceInfo>& services)
{
    const nlohmann::json list = nlohmann::json::parse(get("/api/v1/services").body, nullptr, false);
    check(!list.is_discarded() && list.is_object() && list["services"].is_array());
    check(list["services"].size() == services.size());
    for (std::size_t i = 0; i < services.size(); ++i) {
        const nlohmann::json& item = list["services"][i];
        const ServiceInfo& info = services[i];
        check(item["id"] == listed(info.id) && item["name"] == listed(info.name));
        check(item["bin"] == listed(info.bin) && item["args"] == listed(info.args));
        check(item["encode"] == listed(info.encode));
        for (const char* figure : { "pid", "lastExitCode", "cpuPercent", "cpuSeconds", "residentBytes" })
            check(isNumberOrNull(item[figure]));
        check(item["envNames"].is_array() && item["envNames"].size() == std::size_t(info.settings.env.size()));
        int at = 0;
        for (auto it = info.settings.env.cbegin(); it != info.settings.env.cend(); ++it)
            check(item["envNames"][std::size_t(at++)] == listed(it.key()));
    }
}

// A label value up to its closing quote, unescaped; npos when it does not end.
std::size_t unescape(std::string_view line, std::size_t from, std::string& value)
{
    value.clear();
    for (std::size_t i = from; i < line.size(); ++i) {
        if (line[i] == '"')
            return i + 1;
        if (line[i] != '\\') {
            value += line[i];
            continue;
        }
        if (++i == line.size())
            return std::string_view::npos;
        check(line[i] == '\\' || line[i] == '"' || line[i] == 'n');
        value += line[i] == 'n' ? '\n' : line[i];
    }
    return std::string_view::npos;
}

bool isValue(std::string_view text)
{
    if (text == "NaN" || text == "+Inf" || text == "-Inf")
        return true;
    const std::string copy(text);
    char* end = nullptr;
    std::strtod(copy.c_str(), &end);
    return !copy.empty() && end == copy.c_str() + copy.size();
}

void checkMetrics(const std::vector<ServiceInfo>& services)
{
    const std::string page = get("/metrics").body;
    check(validUtf8(page) && !page.empty() && page.back() == '\n');
    std::set<std::pair<std::string, std::string>> labels;
    for (const ServiceInfo& info : services)
        labels.insert({ info.id.toStdString(), info.name.toStdString() });
    std::size_t start = 0;
    while (start < page.size()) {
        const std::size_t end = page.find('\n', start);
        const std::string_view line(page.data() + start, end - start);
        start = end + 1;
        if (line.substr(0, 7) == "# HELP " || line.substr(0, 7) == "# TYPE ")
            continue;
        const std::size_t name = line.find_first_of("{ ");
        check(name != std::string_view::npos && name > 0);
        for (const char c : line.substr(0, name))
            check((c >= 'a' && c <= 'z') || c == '_');
        std::size_t at = name;
        if (line[at] == '{') {
            std::string id;
            std::string serviceName;
            check(line.substr(at, 5) == "{id=\"");
            at = unescape(line, at + 5, id);
            check(at != std::string_view::npos && line.substr(at, 7) == ",name=\"");
            at = unescape(line, at + 7, serviceName);
            check(at != std::string_view::npos && line.substr(at, 1) == "}");
            check(labels.count({ id, serviceName }) == 1);
            ++at;
        }
        check(line.substr(at, 1) == " " && isValue(line.substr(at + 1)));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qInstallMessageHandler(dropMessage);
    static QCoreApplication application(*argc, *argv);
    static Environment made;
    environment = &made;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    ServiceManage& manage = *environment->manage;
    for (const QString& id : manage.serviceOrder())
        manage.deleteService(id);

    std::vector<ServiceInfo> services;
    std::set<QString> ids;
    const int count = input.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < count; ++i) {
        ServiceInfo info;
        info.id = text(input);
        info.name = text(input);
        info.bin = text(input);
        info.args = text(input);
        info.encode = text(input);
        info.autostart = input.ConsumeBool();
        info.autorestart = input.ConsumeBool();
        for (int names = input.ConsumeIntegralInRange(0, 3); names > 0; --names)
            info.settings.env.insert(text(input), text(input));
        if (info.id.isEmpty() || !ids.insert(info.id).second)
            continue;
        manage.addService(info);
        services.push_back(info);
    }
    // Passes of the sampler with any figures, one run after another.
    for (int passes = input.ConsumeIntegralInRange(0, 3); passes > 0; --passes) {
        QHash<QString, ServiceControl::Sample> samples;
        for (const ServiceInfo& info : services) {
            if (!input.ConsumeBool())
                continue;
            ServiceControl::Sample sample;
            sample.program = input.ConsumeIntegralInRange<qint64>(1, 3);
            sample.usage.cpuPercent = figure(input);
            sample.usage.cpuSeconds = figure(input);
            sample.usage.residentBytes = input.ConsumeIntegral<qint64>();
            sample.usage.processes = input.ConsumeIntegral<int>();
            samples.insert(info.id, sample);
        }
        environment->control->takeUsage(samples);
    }
    checkList(services);
    checkMetrics(services);
    return 0;
}
