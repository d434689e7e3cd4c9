// Faults under etc/service.conf: a full file system, a read-only one, a folder in place of the file, a corrupted
// file, bytes that are not UTF-8. Every change must report failure and leave what was there byte for byte.
#include "ConfigDocument.h"
#include "ServiceManage.h"
#include "support/FileContent.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <sched.h>
#include <sys/mount.h>

namespace
{

// Set in main: the test runs in a mount namespace of its own, so it may mount a small tmpfs (root only).
bool g_canMount = false;

const QString kIdA = QStringLiteral("{aaaaaaaa-0000-4000-8000-000000000001}");
const QString kIdB = QStringLiteral("{bbbbbbbb-0000-4000-8000-000000000002}");
const QString kIdNew = QStringLiteral("{cccccccc-0000-4000-8000-000000000003}");

const QByteArray kGolden = R"({
    "service": [
        {
            "args": "--sleep -1",
            "autorestart": false,
            "autostart": false,
            "bin": "child",
            "encode": "UTF-8",
            "id": "{aaaaaaaa-0000-4000-8000-000000000001}",
            "name": "甲"
        },
        {
            "args": "",
            "autorestart": true,
            "autostart": true,
            "bin": "child",
            "encode": "GBK",
            "id": "{bbbbbbbb-0000-4000-8000-000000000002}",
            "name": "乙"
        }
    ],
    "title": "kept"
}
)";

ServiceInfo record(const QString& id, const QString& name)
{
    ServiceInfo info;
    info.id = id;
    info.name = name;
    info.bin = QStringLiteral("child");
    info.args = QStringLiteral("--exit 0");
    info.encode = QStringLiteral("UTF-8");
    return info;
}

// One change through the supervisor, named as in the data tables; its result says whether the file was written.
bool change(ServiceManage& manage, const QString& operation)
{
    if (operation == QLatin1String("add"))
        return manage.addService(record(kIdNew, QStringLiteral("丙")));
    if (operation == QLatin1String("edit"))
        return manage.editService(kIdA, record(kIdA, QStringLiteral("甲2")));
    return manage.deleteService(kIdB);
}

// Writes into path until its file system has no room left; true when not even one more block fits. Only ever on a
// tiny file system: a fault in the test must not fill the machine's disk.
bool fillUp(const QString& path)
{
    if (QStorageInfo(QFileInfo(path).absolutePath()).bytesTotal() > 1024 * 1024)
        return false;
    QFile filler(path);
    if (!filler.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) { }
    filler.close();
    QFile probe(path + QStringLiteral(".probe"));
    const bool full = probe.open(QIODevice::WriteOnly) && (probe.write(block) < 0 || !probe.flush());
    probe.close();
    probe.remove();
    return full;
}

} // namespace

class TestServiceFileFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void failedWriteKeepsTheFile_data();
    void failedWriteKeepsTheFile();
    void folderInPlaceOfTheFileStaysAsItWas();
    void corruptedFileIsNeverOverwritten_data();
    void corruptedFileIsNeverOverwritten();
    void foreignBytesAreNeverOverwritten_data();
    void foreignBytesAreNeverOverwritten();

private:
    QString etc() const { return m_dir->filePath(QStringLiteral("etc")); }
    QString serviceFile() const { return etc() + QStringLiteral("/service.conf"); }
    bool mountEtc(const char* options);

    std::unique_ptr<QTemporaryDir> m_dir;
    bool m_mounted = false;
};

void TestServiceFileFaults::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("etc")));
}

void TestServiceFileFaults::cleanup()
{
    if (m_mounted)
        QCOMPARE(::umount2(etc().toLocal8Bit().constData(), MNT_DETACH), 0);
    m_mounted = false;
    m_dir.reset();
}

bool TestServiceFileFaults::mountEtc(const char* options)
{
    m_mounted = ::mount("tendwell-faults", etc().toLocal8Bit().constData(), "tmpfs", 0, options) == 0;
    return m_mounted;
}

void TestServiceFileFaults::failedWriteKeepsTheFile_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("operation");
    for (const char* fault : { "full", "read-only" }) {
        for (const char* operation : { "add", "edit", "delete" })
            QTest::addRow("%s file system, %s", fault, operation) << fault << operation;
    }
}

void TestServiceFileFaults::failedWriteKeepsTheFile()
{
    QFETCH(QString, fault);
    QFETCH(QString, operation);
    if (!g_canMount)
        QSKIP("mounting a tmpfs needs root (CAP_SYS_ADMIN) and a mount namespace of our own");
    QVERIFY(mountEtc("size=64k,mode=0755"));
    QVERIFY(writeFile(serviceFile(), kGolden));
    const QString filler = etc() + QStringLiteral("/filler");
    if (fault == QLatin1String("full"))
        QVERIFY(fillUp(filler));
    else
        QCOMPARE(::mount(nullptr, etc().toLocal8Bit().constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    const QStringList entries = QDir(etc()).entryList(QDir::Files | QDir::Hidden);

    ServiceManage manage(m_dir->path());
    QVERIFY(manage.loadConfig());
    const bool written = change(manage, operation);
    QCOMPARE(readFile(serviceFile()), kGolden);
    QVERIFY(!written);
    // No half-written temporary file stays behind either.
    QCOMPARE(QDir(etc()).entryList(QDir::Files | QDir::Hidden), entries);

    // With room to write again the same change goes through: the fault, not the change, made it fail.
    if (fault == QLatin1String("full"))
        QVERIFY(QFile::remove(filler));
    else
        QCOMPARE(::mount(nullptr, etc().toLocal8Bit().constData(), nullptr, MS_REMOUNT, nullptr), 0);
    QVERIFY(change(manage, operation));
    QVERIFY(readFile(serviceFile()) != kGolden);
}

void TestServiceFileFaults::folderInPlaceOfTheFileStaysAsItWas()
{
    QVERIFY(QDir(etc()).mkdir(QStringLiteral("service.conf")));
    ServiceManage manage(m_dir->path());
    QVERIFY(!manage.loadConfig());
    for (const char* operation : { "add", "edit", "delete" })
        QVERIFY2(!change(manage, QString::fromLatin1(operation)), operation);
    QVERIFY(QFileInfo(serviceFile()).isDir());
    QVERIFY(QDir(serviceFile()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    QCOMPARE(QDir(etc()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList { QStringLiteral("service.conf") });
}

void TestServiceFileFaults::corruptedFileIsNeverOverwritten_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("cut short") << kGolden.left(kGolden.size() / 2);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("random bytes") << QByteArray::fromHex("8f00ff13a7c4e2d1000a7b22");
    QTest::newRow("trailing garbage") << kGolden + "}";
    QTest::newRow("top level is an array") << QByteArray("[{\"service\":[]}]\n");
    QTest::newRow("service is an object") << QByteArray("{\"service\":{\"id\":\"{a}\"}}\n");
    QTest::newRow("NUL inside") << QByteArray(kGolden).replace(10, 1, QByteArray(1, '\0'));
    // Whatever follows a NUL is the file's too: loaded up to it, a rewrite would lose the rest.
    QTest::newRow("NUL after the document, services after it")
        << kGolden + QByteArray(1, '\0') + QByteArray(kGolden).replace("甲", "丁");
    QTest::newRow("raw carriage return inside a name") << QByteArray(kGolden).replace("甲", "甲\r丁");

    // Printing a document recurses once per level: nesting beyond the limit must be refused before anything else.
    const auto nesting = [](int levels) { return QByteArray(levels, '[') + QByteArray(levels, ']'); };
    // A member of a service sits three levels deep, a top-level member one.
    const auto inService = [&](int levels) {
        return QByteArray(kGolden).replace("\"bin\": \"child\"", "\"bin\": " + nesting(levels - 3));
    };
    const auto atTop = [&](int levels) { return QByteArray(kGolden).replace("\"kept\"", nesting(levels - 1)); };
    const int limit = ConfigDocument::kMaxDepth;
    QTest::newRow("nested one level too deep in a service") << inService(limit + 1);
    QTest::newRow("nested one level too deep at top level") << atTop(limit + 1);
    QTest::newRow("nested 100000 levels deep in a service") << inService(100000);
    QTest::newRow("nested 100000 levels deep at top level") << atTop(100000);
}

void TestServiceFileFaults::corruptedFileIsNeverOverwritten()
{
    QFETCH(QByteArray, content);
    QVERIFY(writeFile(serviceFile(), content));
    ServiceManage manage(m_dir->path());
    QVERIFY(!manage.loadConfig());
    for (const char* operation : { "add", "edit", "delete" }) {
        QVERIFY2(!change(manage, QString::fromLatin1(operation)), operation);
        QCOMPARE(readFile(serviceFile()), content);
    }
    // The change still holds for this run.
    QVERIFY(manage.serviceMap().contains(kIdNew));
    QCOMPARE(QDir(etc()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("service.conf") });
}

// Bytes that are not UTF-8 cost only the service that holds them; the others load. The file is not rewritten while
// it holds them, since a rewrite would change them: once they are fixed by hand, changes are saved again.
void TestServiceFileFaults::foreignBytesAreNeverOverwritten_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("loaded");
    QTest::addColumn<QByteArray>("foreign");

    QTest::newRow("in a name") << QByteArray(kGolden).replace("乙", "\xe4\xb9") << QStringList { kIdA }
                               << QByteArray("\xe4\xb9");
    QTest::newRow("in the arguments") << QByteArray(kGolden).replace("--sleep -1", "--sleep \xff-1")
                                      << QStringList { kIdB } << QByteArray("\xff");
    QTest::newRow("in a member name") << QByteArray(kGolden).replace("\"encode\": \"GBK\"",
                                                                     "\"encode\": \"GBK\", \"\xc0\xae\": 0")
                                      << QStringList { kIdA } << QByteArray("\xc0\xae");
    QTest::newRow("in an unknown top-level member")
        << QByteArray(kGolden).replace("\"kept\"", "\"k\xfe\"") << QStringList { kIdA, kIdB } << QByteArray("\xfe");
    QTest::newRow("in the only service") << QByteArray("{\"service\":[{\"id\":\"x\",\"name\":\"\xff\xfe\"}]}")
                                         << QStringList() << QByteArray("\xff\xfe");
}

void TestServiceFileFaults::foreignBytesAreNeverOverwritten()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, loaded);
    QFETCH(QByteArray, foreign);
    QVERIFY(writeFile(serviceFile(), content));
    ServiceManage manage(m_dir->path());
    QVERIFY(manage.loadConfig());
    QCOMPARE(manage.serviceMap().keys(), loaded);
    for (const char* operation : { "add", "edit", "delete" }) {
        QVERIFY2(!change(manage, QString::fromLatin1(operation)), operation);
        QCOMPARE(readFile(serviceFile()), content);
    }
    QVERIFY(manage.serviceMap().contains(kIdNew));
    QCOMPARE(QDir(etc()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("service.conf") });

    const QByteArray fixed = QByteArray(content).replace(foreign, "?");
    QVERIFY(writeFile(serviceFile(), fixed));
    QVERIFY(change(manage, QStringLiteral("add")));
    QVERIFY(readFile(serviceFile()).contains(kIdNew.toUtf8()));
}

int main(int argc, char** argv)
{
    // Mounts made here vanish with the process; the namespace must be made while we are the only thread.
    g_canMount = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    QCoreApplication app(argc, argv);
    TestServiceFileFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_servicefile_faults.moc"
