#include "ConfigFile.h"
#include "FileContent.h"
#include "FileSizeLimit.h"
#include "LogCapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

namespace
{

QByteArray golden(const QString& name)
{
    return readFile(QStringLiteral(TENDWELL_GOLDEN_DIR "/") + name);
}

ServiceInfo record(const QString& id, const QString& name)
{
    ServiceInfo info;
    info.id = id;
    info.name = name;
    info.bin = QStringLiteral("C:/程序/%1.exe").arg(name);
    info.args = QStringLiteral("-p 1");
    info.encode = QStringLiteral("UTF-8");
    info.autostart = true;
    return info;
}

// Standard error of this process while it lives, where ConfigFile writes its lowest-level failures.
class StderrCapture final
{
public:
    StderrCapture()
        : m_saved(::dup(STDERR_FILENO))
    {
        std::fflush(stderr);
        m_file.open();
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    Q_DISABLE_COPY_MOVE(StderrCapture)

    QByteArray text()
    {
        restore();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    int m_saved;
};

} // namespace

class TestConfigFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_log = std::make_unique<LogCapture>(); }
    void init();
    void loadConf_data();
    void loadConf();
    void layout_data();
    void layout();
    void loadAfterRewriteKeepsText();
    void failedSaveKeepsOldFile_data();
    void failedSaveKeepsOldFile();
    void changesBeforeLoadFail();
    void unicodePath();
    void readValue_data();
    void readValue();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }

    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestConfigFile::init()
{
    LogCapture::clear();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestConfigFile::loadConf_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("names"); // in table order
    QTest::addColumn<QString>("stderrPart");
    QTest::addColumn<QString>("debugPart");

    const QByteArray a = R"({"id": "{a}", "name": "A", "bin": "a", "args": "", "encode": "GBK", "autostart": true,
        "autorestart": false})";
    const QByteArray b = R"({"id": "{b}", "name": "B", "bin": "b", "args": "", "encode": "GBK", "autostart": false,
        "autorestart": true})";
    const QByteArray a2 = QByteArray(a).replace("\"A\"", "\"A2\"");
    const QByteArray chinese = QByteArray(a).replace("\"A\"", "\"服务\"");
    const QByteArray incomplete = QByteArray(b).replace("\"encode\": \"GBK\",", "");
    const QByteArray wrongType = QByteArray(b).replace("\"B\"", "5");
    const auto list = [](const QByteArray& elements) { return "{\"service\": [" + elements + "]}"; };

    QTest::newRow("empty object") << true << QByteArray("{}") << true << QStringList() << ""
                                  << "";
    QTest::newRow("only a line end") << true << QByteArray("\n") << false << QStringList() << "parse error "
                                     << "";
    QTest::newRow("empty file") << true << QByteArray() << false << QStringList() << ""
                                << "LoadConf failed";
    QTest::newRow("missing file") << false << QByteArray() << false << QStringList() << "file open failed "
                                  << "LoadConf failed";
    QTest::newRow("empty list") << true << list("") << true << QStringList() << ""
                                << "";
    QTest::newRow("table in id order, not file order")
        << true << list(b + "," + a) << true << QStringList { "A", "B" } << ""
        << "";
    QTest::newRow("duplicate id keeps the first") << true << list(a + "," + a2) << true << QStringList { "A" } << ""
                                                  << "";
    QTest::newRow("byte-order mark") << true << "\xef\xbb\xbf" + list(a) << true << QStringList { "A" } << ""
                                     << "";
    QTest::newRow("raw UTF-8 name") << true << list(chinese) << true << QStringList { QStringLiteral("服务") } << ""
                                    << "";
    QTest::newRow("incomplete element skipped")
        << true << list(incomplete + "," + a) << true << QStringList { "A" } << ""
        << "LoadConf skipped incomplete service 0";
    QTest::newRow("wrong member type skipped") << true << list(wrongType + "," + a) << true << QStringList { "A" } << ""
                                               << "LoadConf skipped incomplete service 0";
    QTest::newRow("service not a list") << true << QByteArray(R"({"service": {}})") << false << QStringList() << ""
                                        << "LoadConf failed";
    QTest::newRow("top level not an object") << true << QByteArray("[]") << false << QStringList() << ""
                                             << "LoadConf failed";
}

void TestConfigFile::loadConf()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    QFETCH(bool, ok);
    QFETCH(QStringList, names);
    QFETCH(QString, stderrPart);
    QFETCH(QString, debugPart);

    const QString file = path(QStringLiteral("service.conf"));
    if (exists)
        QVERIFY(writeFile(file, content));
    ConfigFile config;
    ServiceMap table;
    StderrCapture stderrCapture;
    QCOMPARE(config.LoadConf(file, table), ok);
    const QString errors = QString::fromLocal8Bit(stderrCapture.text());

    QStringList loaded;
    for (const ServiceInfo& info : qAsConst(table)) {
        loaded.append(info.name);
        QVERIFY(!info.running && !info.stopRequested && !info.process);
    }
    QCOMPARE(loaded, names);
    if (stderrPart.isEmpty())
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
    else
        QVERIFY2(errors.startsWith(stderrPart) && errors.endsWith(QLatin1Char('\n')), qPrintable(errors));
    if (!debugPart.isEmpty())
        QVERIFY2(LogCapture::countContaining(debugPart) > 0, qPrintable(LogCapture::lines().join('\n')));
    // The path is taken as soon as the file has content, even content that does not parse.
    QCOMPARE(config.path(), content.isEmpty() ? QString() : file);
}

void TestConfigFile::layout_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<QString>("expected");

    const QByteArray start = golden(QStringLiteral("start.conf"));
    const QByteArray duplicates = golden(QStringLiteral("duplicates.conf"));
    QTest::newRow("first add creates the list") << QByteArray("{}") << QStringList { "add" } << "first_add.conf";
    QTest::newRow("add keeps other members") << start << QStringList { "add" } << "after_add.conf";
    QTest::newRow("edit keeps id and extra members") << start << QStringList { "add", "edit" } << "after_edit.conf";
    QTest::newRow("remove") << start << QStringList { "add", "edit", "remove" } << "after_remove.conf";
    QTest::newRow("edit of an unknown id only re-lays out") << start << QStringList { "edit unknown" } << "relaid.conf";
    QTest::newRow("edit acts on the first duplicate") << duplicates << QStringList { "edit" } << "duplicates_edit.conf";
    QTest::newRow("remove acts on the first duplicate")
        << duplicates << QStringList { "remove" } << "duplicates_remove.conf";
}

void TestConfigFile::layout()
{
    QFETCH(QByteArray, start);
    QFETCH(QStringList, operations);
    QFETCH(QString, expected);

    const QString file = path(QStringLiteral("service.conf"));
    QVERIFY(writeFile(file, start));
    ConfigFile config;
    ServiceMap table;
    QVERIFY(config.LoadConf(file, table));

    const ServiceInfo added = record(QStringLiteral("{a}"), QStringLiteral("服务一"));
    ServiceInfo edited = record(QStringLiteral("{ignored}"), QStringLiteral("第二"));
    edited.args = QStringLiteral("a  b");
    edited.encode = QStringLiteral("GBK");
    edited.autostart = false;
    edited.autorestart = true;
    for (const QString& operation : operations) {
        if (operation == QLatin1String("add"))
            QVERIFY(config.AddService(added));
        else if (operation == QLatin1String("edit"))
            QVERIFY(
                config.EditService(operations.contains("add") ? QStringLiteral("{b}") : QStringLiteral("{d}"), edited));
        else if (operation == QLatin1String("edit unknown"))
            QVERIFY(config.EditService(QStringLiteral("{zzz}"), edited));
        else if (operation == QLatin1String("remove"))
            QVERIFY(config.RemoveService(operations.contains("add") ? QStringLiteral("{a}") : QStringLiteral("{d}")));
    }

    const QByteArray want = golden(expected);
    QVERIFY(!want.isEmpty());
    // The golden file itself must be what the JSON library prints with an indentation of four, plus one line end.
    QCOMPARE(QByteArray::fromStdString(nlohmann::json::parse(want.toStdString()).dump(4) + '\n'), want);
    QCOMPARE(readFile(file), want);
}

void TestConfigFile::loadAfterRewriteKeepsText()
{
    const QString file = path(QStringLiteral("service.conf"));
    QVERIFY(writeFile(file, golden(QStringLiteral("after_edit.conf"))));
    ConfigFile config;
    ServiceMap table;
    QVERIFY(config.LoadConf(file, table));
    QCOMPARE(table.keys(), QStringList({ "{a}", "{b}" }));
    const ServiceInfo a = table.value(QStringLiteral("{a}"));
    QCOMPARE(a.name, QStringLiteral("服务一"));
    QCOMPARE(a.bin, QStringLiteral("C:/程序/服务一.exe"));
    QCOMPARE(a.args, QStringLiteral("-p 1"));
    QVERIFY(a.autostart && !a.autorestart);
    const ServiceInfo b = table.value(QStringLiteral("{b}"));
    QCOMPARE(b.name, QStringLiteral("第二"));
    QCOMPARE(b.args, QStringLiteral("a  b"));
    QCOMPARE(b.encode, QStringLiteral("GBK"));
    QVERIFY(!b.autostart && b.autorestart);
}

void TestConfigFile::failedSaveKeepsOldFile_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("disk full while writing") << "full";
    QTest::newRow("target is a directory") << "directory";
    QTest::newRow("folder missing") << "missing folder";
}

void TestConfigFile::failedSaveKeepsOldFile()
{
    QFETCH(QString, how);

    const QString file = path(QStringLiteral("service.conf"));
    const QByteArray old = golden(QStringLiteral("start.conf"));
    QVERIFY(writeFile(file, old));
    ConfigFile config;
    ServiceMap table;
    QVERIFY(config.LoadConf(file, table));
    ServiceInfo big = record(QStringLiteral("{a}"), QString(4000, QLatin1Char('x')));

    if (how == QLatin1String("full")) {
        const FileSizeLimit limit(1024);
        QVERIFY(!config.AddService(big));
    } else if (how == QLatin1String("directory")) {
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("sub")));
        config.setPath(path(QStringLiteral("sub")));
        QVERIFY(!config.SaveConf(nlohmann::json::object()));
        QVERIFY(QFileInfo(path(QStringLiteral("sub"))).isDir());
    } else {
        config.setPath(path(QStringLiteral("none/service.conf")));
        QVERIFY(!config.SaveConf(nlohmann::json::object()));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("none"))));
    }
    QCOMPARE(readFile(file), old);
    const QStringList left = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(left, QStringList { QStringLiteral("service.conf") });
}

void TestConfigFile::changesBeforeLoadFail()
{
    ConfigFile config;
    StderrCapture stderrCapture;
    QVERIFY(!config.AddService(record(QStringLiteral("{a}"), QStringLiteral("a"))));
    QVERIFY(!config.EditService(QStringLiteral("{a}"), record(QStringLiteral("{a}"), QStringLiteral("a"))));
    QVERIFY(!config.RemoveService(QStringLiteral("{a}")));
    QCOMPARE(stderrCapture.text(), QByteArray("file open failed \n").repeated(3));
    QVERIFY(LogCapture::countContaining(QStringLiteral("AddService failed")) > 0);
    QVERIFY(LogCapture::countContaining(QStringLiteral("RemoveService failed")) > 0);
}

void TestConfigFile::unicodePath()
{
    const QString folder = path(QStringLiteral("配置 目录"));
    QVERIFY(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/service.conf");
    QVERIFY(writeFile(file, "{}"));
    ConfigFile config;
    ServiceMap table;
    QVERIFY(config.LoadConf(file, table));
    QVERIFY(config.AddService(record(QStringLiteral("{a}"), QStringLiteral("服务一"))));
    QCOMPARE(readFile(file), golden(QStringLiteral("first_add.conf")));
}

void TestConfigFile::readValue_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("out");

    QTest::newRow("string") << QByteArray(R"({"title": "标题", "desc": "x"})") << true << QByteArray("标题");
    QTest::newRow("empty string") << QByteArray(R"({"title": ""})") << true << QByteArray("");
    QTest::newRow("not a string") << QByteArray(R"({"title": 5})") << false << QByteArray("kept");
    QTest::newRow("missing") << QByteArray(R"({"desc": "x"})") << false << QByteArray("kept");
    QTest::newRow("not an object") << QByteArray(R"(["title"])") << false << QByteArray("kept");
    QTest::newRow("broken") << QByteArray(R"({"title": )") << false << QByteArray("kept");
    QTest::newRow("empty file") << QByteArray() << false << QByteArray("kept");
}

void TestConfigFile::readValue()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, ok);
    QFETCH(QByteArray, out);

    const QString file = path(QStringLiteral("comm.conf"));
    QVERIFY(writeFile(file, content));
    ConfigFile config;
    config.setPath(file);
    QByteArray value("kept");
    const StderrCapture quiet;
    QCOMPARE(config.ReadValue(QStringLiteral("title"), value), ok);
    QCOMPARE(value, out);
}

QTEST_GUILESS_MAIN(TestConfigFile)
#include "tst_configfile.moc"
