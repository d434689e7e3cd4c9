#include "E2eSupport.h"

// CORVANE_LOG_LEVEL=debug shows each log line at once where the program's output goes, even
// when that is a pipe; no window of its own is opened for it.
class TestDebugConsole : public QObject
{
    Q_OBJECT

private slots:
    void debugLevelShowsLinesAsTheyAreWritten();
};

void TestDebugConsole::debugLevelShowsLinesAsTheyAreWritten()
{
    E2e::AppFolder app;
    QVERIFY(app.create("{}\n"));

    QProcess tendwell;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CORVANE_LOG_LEVEL"), QStringLiteral("debug"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), app.path(QStringLiteral("config")));
    tendwell.setProcessEnvironment(env);
    tendwell.start(app.program(), QStringList());
    QVERIFY(tendwell.waitForStarted(5000));

    // Fully buffered, these few lines would sit in the buffer until the program ends.
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT(
        (output += tendwell.readAllStandardOutput()).contains("[DEBUG]: service center listen on  "), 15000);
    QCOMPARE(tendwell.state(), QProcess::Running);
    tendwell.kill();
    tendwell.waitForFinished(5000);
}

int main(int argc, char* argv[])
{
    return E2e::main<TestDebugConsole>(argc, argv);
}

#include "tst_debug_console.moc"
