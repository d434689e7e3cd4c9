#include "AppPlatform.h"

#include <QTemporaryDir>
#include <QtTest>

// CORVANE_LOG_LEVEL=debug shows each log line at once where the program's output goes, even
// when that is a pipe; no window of its own is opened for it.
class TestDebugConsole : public QObject {
    Q_OBJECT

private slots:
    void debugLevelShowsLinesAsTheyAreWritten();
};

void TestDebugConsole::debugLevelShowsLinesAsTheyAreWritten()
{
    QProcess probe;
    probe.start(QCoreApplication::applicationFilePath(), { "--probe" });
    QVERIFY(probe.waitForFinished(5000));
    if (probe.readAllStandardOutput().trimmed() != "free")
        QSKIP("a Tendwell instance runs on this machine already");

    QTemporaryDir appDir;
    const QString program = appDir.filePath(QStringLiteral("tendwell"));
    QVERIFY(QFile::copy(QStringLiteral(TENDWELL_EXECUTABLE), program));
    QVERIFY(QDir(appDir.path()).mkpath(QStringLiteral("etc")));
    QFile conf(appDir.filePath(QStringLiteral("etc/service.conf")));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("{}\n");
    conf.close();

    QProcess tendwell;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CORVANE_LOG_LEVEL"), QStringLiteral("debug"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), appDir.filePath(QStringLiteral("config")));
    tendwell.setProcessEnvironment(env);
    tendwell.start(program, QStringList());
    QVERIFY(tendwell.waitForStarted(5000));

    // Fully buffered, these few lines would sit in the buffer until the program ends.
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += tendwell.readAllStandardOutput()).contains("[DEBUG]: service center listen on  "),
                             15000);
    QCOMPARE(tendwell.state(), QProcess::Running);
    tendwell.kill();
    tendwell.waitForFinished(5000);
}

int main(int argc, char* argv[])
{
    if (argc == 2 && qstrcmp(argv[1], "--probe") == 0) {
        std::puts(AppPlatform::claimSingleInstance(QStringLiteral("Global\\Corvane")) ? "free" : "taken");
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestDebugConsole test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_debug_console.moc"
