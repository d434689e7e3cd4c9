// etc/service.conf from arbitrary bytes through ConfigFile. A file that does not load is never rewritten by add, edit
// or remove, nor is one that loads but holds bytes that are not UTF-8; any other that loads survives every change with
// all other services as they were, and an add followed by a remove gives the same bytes every time.
#include "ConfigFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>

namespace
{

const QString kNewId = QStringLiteral("{fffffff0-0000-4000-8000-00000000f0f0}");

void require(bool condition)
{
    if (!condition)
        std::abort();
}

QString servicePath()
{
    // tmpfs where there is one: every change is a write and a rename.
    static const QTemporaryDir dir(
        (QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath())
        + QStringLiteral("/fuzz-serviceconf-XXXXXX"));
    return dir.filePath(QStringLiteral("service.conf"));
}

// Whether the file read in text mode, as ConfigFile reads it, is UTF-8 up to the first NUL, where the JSON parser
// stops. Judged by Qt's decoder rather than by anything ConfigFile uses.
bool isUtf8(const QString& path)
{
    QFile file(path);
    require(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QByteArray bytes = file.readAll();
    const int end = bytes.indexOf('\0');
    const QByteArray text = end < 0 ? bytes : bytes.left(end);
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(text.constData(), text.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    require(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    require(file.write(bytes) == bytes.size());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    require(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

bool sameRecord(const ServiceInfo& a, const ServiceInfo& b)
{
    return a.id == b.id && a.name == b.name && a.bin == b.bin && a.args == b.args && a.encode == b.encode
        && a.autostart == b.autostart && a.autorestart == b.autorestart;
}

bool sameTable(const ServiceMap& a, const ServiceMap& b)
{
    if (a.keys() != b.keys())
        return false;
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        if (!sameRecord(it.value(), b.value(it.key())))
            return false;
    }
    return true;
}

ServiceMap load(const QString& path)
{
    ConfigFile config;
    ServiceMap table;
    require(config.LoadConf(path, table));
    return table;
}

// Whether any element of the service array, complete or not, already carries the id the fuzzer adds.
bool mentionsNewId(const QByteArray& bytes)
{
    const auto document = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    const auto services = document.find("service");
    if (services == document.end() || !services->is_array())
        return false;
    for (const auto& element : *services) {
        if (element.is_object() && element.contains("id") && element["id"] == kNewId.toStdString())
            return true;
    }
    return false;
}

ServiceInfo madeFrom(const QByteArray& bytes, const QString& id)
{
    ServiceInfo info;
    info.id = id;
    // fromUtf8 replaces what is not UTF-8, so the text survives the trip through the file.
    info.name = QString::fromUtf8(bytes.left(24));
    info.bin = QString::fromUtf8(bytes.mid(24, 16));
    info.args = QStringLiteral("--a  b");
    info.encode = QStringLiteral("GBK");
    info.autostart = bytes.size() % 2;
    info.autorestart = bytes.size() % 3 == 0;
    return info;
}

// A file that must not be rewritten: every change fails and leaves its bytes as they were.
void requireNoChange(const QString& path, const QByteArray& input)
{
    ConfigFile writer;
    writer.setPath(path);
    const ServiceInfo info = madeFrom(input, kNewId);
    require(!writer.AddService(info));
    require(!writer.EditService(kNewId, info));
    require(!writer.RemoveService(kNewId));
    require(readFile(path) == input);
}

void silent(QtMsgType, const QMessageLogContext&, const QString&) { }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(silent);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    const QString path = servicePath();
    writeFile(path, input);

    ConfigFile config;
    ServiceMap before;
    if (!config.LoadConf(path, before) || !isUtf8(path)) {
        requireNoChange(path, input);
        return 0;
    }
    if (mentionsNewId(input))
        return 0;

    const ServiceInfo added = madeFrom(input, kNewId);
    require(config.AddService(added));
    ServiceMap expected = before;
    expected.insert(kNewId, added);
    require(sameTable(load(path), expected));

    require(config.RemoveService(kNewId));
    require(sameTable(load(path), before));
    const QByteArray once = readFile(path);
    require(config.AddService(added) && config.RemoveService(kNewId));
    require(readFile(path) == once);

    if (!before.isEmpty()) {
        const QString id = before.firstKey();
        ServiceInfo edited = madeFrom(input.mid(7), id);
        require(config.EditService(id, edited));
        expected = before;
        expected[id] = edited;
        require(sameTable(load(path), expected));
    }
    return 0;
}
