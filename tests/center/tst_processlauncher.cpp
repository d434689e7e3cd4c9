#include "ProcessLauncher.h"

#include "PlantedProgram.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

class TestProcessLauncher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init() { LogCapture::clear(); }
    void startsNothing_data();
    void startsNothing();

private:
    std::unique_ptr<LogCapture> m_log;
    QTemporaryDir m_dir;
    QString m_previousDir;
};

void TestProcessLauncher::initTestCase()
{
    m_log = std::make_unique<LogCapture>();
    adoptOrphans();
    m_previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path()));
}

void TestProcessLauncher::cleanupTestCase()
{
    QDir::setCurrent(m_previousDir);
}

void TestProcessLauncher::startsNothing_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<bool>("planted");
    QTest::newRow("fixed Windows name, planted in the working folder") << fixedWindowsProgram() << true;
    QTest::newRow("absolute path of an executable") << m_dir.filePath(QStringLiteral("program")) << true;
    QTest::newRow("missing program") << QStringLiteral("missing-program") << false;
}

void TestProcessLauncher::startsNothing()
{
    QFETCH(QString, commandLine);
    QFETCH(bool, planted);
    const QString marker = m_dir.filePath(QStringLiteral("runs"));
    if (planted)
        plantProgram(QDir(m_dir.path()).absoluteFilePath(commandLine), marker);

    QCOMPARE(launchProcess(commandLine), -1);
    QCOMPARE(LogCapture::lines(),
             QStringList { QStringLiteral("CreateProcess Failed %1: not supported on this system").arg(ENOTSUP) });
    QVERIFY(startedNoProcess());
    QVERIFY(!QFile::exists(marker));
}

QTEST_GUILESS_MAIN(TestProcessLauncher)
#include "tst_processlauncher.moc"
