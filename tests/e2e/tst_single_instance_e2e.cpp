#include "AppPlatform.h"
#include "XSession.h"

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// The real program twice on one X display: the second start is refused with the notice, the
// first keeps running, and once the first is killed a new start succeeds.
class TestSingleInstanceE2E : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void secondStartIsRefusedUntilTheFirstIsKilled();
    void cleanupTestCase();

private:
    void startTendwell(QProcess& process);

    XSession m_x;
    QTemporaryDir m_appDir;
    QString m_program;
};

void TestSingleInstanceE2E::initTestCase()
{
    const QString missing = XSession::missingTools();
    if (!missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("needs ") + missing));
    QProcess probe;
    probe.start(QCoreApplication::applicationFilePath(), { "--probe" });
    QVERIFY(probe.waitForFinished(5000));
    if (probe.readAllStandardOutput().trimmed() != "free")
        QSKIP("a Tendwell instance runs on this machine already");

    // A private application folder, so the instance under test reads only our fixture.
    m_program = m_appDir.filePath(QStringLiteral("tendwell"));
    QVERIFY(QFile::copy(QStringLiteral(TENDWELL_EXECUTABLE), m_program));
    QVERIFY(QDir(m_appDir.path()).mkpath(QStringLiteral("etc")));
    QFile conf(m_appDir.filePath(QStringLiteral("etc/service.conf")));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("{}\n");
    conf.close();
    QVERIFY(m_x.start());
}

void TestSingleInstanceE2E::startTendwell(QProcess& process)
{
    QProcessEnvironment env = m_x.environment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_appDir.filePath(QStringLiteral("config")));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(m_program, QStringList());
    QVERIFY(process.waitForStarted(5000));
}

void TestSingleInstanceE2E::secondStartIsRefusedUntilTheFirstIsKilled()
{
    const QString mainWindow = QStringLiteral("Tendwell v1\\.0");
    QProcess first;
    startTendwell(first);
    QTRY_COMPARE_WITH_TIMEOUT(m_x.windows(mainWindow).size(), 1, 20000);

    QProcess second;
    startTendwell(second);
    QStringList notice;
    QTRY_VERIFY_WITH_TIMEOUT(!(notice = m_x.windows(QStringLiteral("^Orlemo："))).isEmpty(), 20000);
    QCOMPARE(m_x.windows(mainWindow).size(), 1);

    QVERIFY(m_x.xdotool({ "windowfocus", "--sync", notice.first() }));
    QVERIFY(m_x.xdotool({ "key", "Return" }));
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);
    QCOMPARE(m_x.windows(mainWindow).size(), 1);

    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    QVERIFY(first.waitForFinished(5000));
    QTRY_COMPARE_WITH_TIMEOUT(m_x.windows(mainWindow).size(), 0, 10000);

    QProcess third;
    startTendwell(third);
    QTRY_COMPARE_WITH_TIMEOUT(m_x.windows(mainWindow).size(), 1, 20000);
    QVERIFY(m_x.windows(QStringLiteral("^Orlemo：")).isEmpty());
    third.kill();
    third.waitForFinished(5000);
}

void TestSingleInstanceE2E::cleanupTestCase()
{
}

int main(int argc, char* argv[])
{
    if (argc == 2 && qstrcmp(argv[1], "--probe") == 0) {
        std::puts(AppPlatform::claimSingleInstance(QStringLiteral("Global\\Corvane")) ? "free" : "taken");
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestSingleInstanceE2E test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_single_instance_e2e.moc"
