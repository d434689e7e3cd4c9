/*
 * Drives separate Tendwell processes through one X session and judges them by the titles of their
 * windows and by their exit state. The display and the app folder are members set up once, so each
 * start sees the same display and configuration and competes with the ones before it.
 */
#include "E2eSupport.h"
#include "XSession.h"

#include <csignal>

// The real program twice on one X display: the second start is refused with the notice, the
// first keeps running, and once the first is killed a new start succeeds.
class TestSingleInstanceE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secondStartIsRefusedUntilTheFirstIsKilled();

private:
    void startTendwell(QProcess& process);

    XSession m_x;
    E2e::AppFolder m_app;
};

void TestSingleInstanceE2E::initTestCase()
{
    const QString missing = XSession::missingTools();
    if (!missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("needs ") + missing));
    QVERIFY(m_app.create("{}\n"));
    QVERIFY(m_x.start());
}

void TestSingleInstanceE2E::startTendwell(QProcess& process)
{
    QProcessEnvironment env = m_x.environment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_app.path(QStringLiteral("config")));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(m_app.program(), QStringList());
    QVERIFY(process.waitForStarted(5000));
}

void TestSingleInstanceE2E::secondStartIsRefusedUntilTheFirstIsKilled()
{
    const QString mainWindow = QStringLiteral("Tendwell v1\\.0");
    QProcess first;
    startTendwell(first);
    // Waiting for the window settles which process came first before the second one starts.
    QTRY_COMPARE_WITH_TIMEOUT(m_x.windows(mainWindow).size(), 1, 20000);

    QProcess second;
    startTendwell(second);
    QStringList notice;
    // The assignment inside the condition keeps the ids of the last poll, so notice.first() is
    // valid below.
    QTRY_VERIFY_WITH_TIMEOUT(!(notice = m_x.windows(QStringLiteral("^Orlemo："))).isEmpty(), 20000);
    QCOMPARE(m_x.windows(mainWindow).size(), 1);

    // The key press below names no window and goes to whichever has the focus.
    QVERIFY(m_x.xdotool({ "windowfocus", "--sync", notice.first() }));
    QVERIFY(m_x.xdotool({ "key", "Return" }));
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);
    QCOMPARE(m_x.windows(mainWindow).size(), 1);

    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    QVERIFY(first.waitForFinished(5000));
    // The count must drop to 0 first, or a leftover window of the killed process could pass for
    // the third one's.
    QTRY_COMPARE_WITH_TIMEOUT(m_x.windows(mainWindow).size(), 0, 10000);

    QProcess third;
    startTendwell(third);
    QTRY_COMPARE_WITH_TIMEOUT(m_x.windows(mainWindow).size(), 1, 20000);
    QVERIFY(m_x.windows(QStringLiteral("^Orlemo：")).isEmpty());
    third.kill();
    third.waitForFinished(5000);
}

int main(int argc, char* argv[])
{
    return E2e::main<TestSingleInstanceE2E>(argc, argv);
}

#include "tst_single_instance_e2e.moc"
