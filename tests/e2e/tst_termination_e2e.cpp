#include "E2eSupport.h"
#include "support/FileContent.h"
#include "support/ProcStatus.h"
#include "support/Processes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// SIGTERM, SIGINT and SIGHUP end the real program the way 退出程序 → 是 does: the service's whole tree ended, the
// log on standard output complete, exit code 0, the instance name free at once. A second signal while that end is
// stuck ends it at once.
class TestTerminationE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signalEndsInOrder_data();
    void signalEndsInOrder();
    void secondSignalEndsAtOnce();
    void signalIgnoredAtStartStaysIgnored();

private:
    void writeService(E2e::AppFolder& app, const QString& args);
    void startTendwell(QProcess& tendwell, const E2e::AppFolder& app, const QString& output);
    void waitForService(const E2e::AppFolder& app);
    void verifyServiceGone(const E2e::AppFolder& app);
};

namespace
{

constexpr int kLines = 2000;

// Whether the signal still waits for delivery to the process: a second one sent meanwhile would merge with it.
bool isPending(qint64 pid, int signal)
{
    const QByteArray mask = statusField("ShdPnd", pid);
    return (mask.toULongLong(nullptr, 16) >> (signal - 1)) & 1U;
}

} // namespace

void TestTerminationE2E::initTestCase()
{
    // The program keeps a signal ignored when it was started ignored, as under nohup; its children inherit ours.
    for (const int signal : { SIGTERM, SIGINT, SIGHUP })
        std::signal(signal, SIG_DFL);
}

void TestTerminationE2E::writeService(E2e::AppFolder& app, const QString& args)
{
    const QJsonObject service { { "id", "{aaaaaaaa-0000-4000-8000-000000000001}" },
                                { "name", "svc" },
                                { "bin", TENDWELL_CHILD_PATH },
                                { "args", args },
                                { "encode", "UTF-8" },
                                { "autostart", true },
                                { "autorestart", false } };
    QVERIFY(app.create(QJsonDocument(QJsonObject { { "service", QJsonArray { service } } }).toJson()));
}

void TestTerminationE2E::startTendwell(QProcess& tendwell, const E2e::AppFolder& app, const QString& output)
{
    // No debug level: standard output is a file or a pipe, fully buffered.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("CORVANE_LOG_LEVEL"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), app.path(QStringLiteral("config")));
    // Under AddressSanitizer: the offscreen platform's leak at exit is recognised inside Qt only with full stacks.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    if (!asan.isEmpty())
        env.insert(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral(":fast_unwind_on_malloc=0"));
    tendwell.setProcessEnvironment(env);
    tendwell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tendwell.setStandardOutputFile(output);
    tendwell.start(app.program(), QStringList());
    QVERIFY(tendwell.waitForStarted(5000));
}

void TestTerminationE2E::waitForService(const E2e::AppFolder& app)
{
    QTRY_VERIFY_WITH_TIMEOUT(readPid(app.path(QStringLiteral("child.pid"))) > 0, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(readPid(app.path(QStringLiteral("grandchild.pid"))) > 0, 20000);
}

void TestTerminationE2E::verifyServiceGone(const E2e::AppFolder& app)
{
    const qint64 child = readPid(app.path(QStringLiteral("child.pid")));
    const qint64 grandchild = readPid(app.path(QStringLiteral("grandchild.pid")));
    QTRY_VERIFY_WITH_TIMEOUT(!isAlive(child), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!isAlive(grandchild), 10000);
}

void TestTerminationE2E::signalEndsInOrder_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestTerminationE2E::signalEndsInOrder()
{
    QFETCH(int, signal);
    E2e::AppFolder app;
    // The lines are all written before the pid file, and the grandchild shares the output.
    writeService(app,
                 QStringLiteral("--spawn %1 --flood-lines %2 --pid-file %3 --sleep -1")
                     .arg(app.path(QStringLiteral("grandchild.pid")))
                     .arg(kLines)
                     .arg(app.path(QStringLiteral("child.pid"))));
    const QString output = app.path(QStringLiteral("stdout.log"));
    QProcess tendwell;
    startTendwell(tendwell, app, output);
    waitForService(app);

    QCOMPARE(::kill(pid_t(tendwell.processId()), signal), 0);
    QVERIFY(tendwell.waitForFinished(15000));
    QCOMPARE(tendwell.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tendwell.exitCode(), 0);
    QVERIFY(!E2e::instanceRunning());

    const QByteArray log = readFile(output);
    QVERIFY(log.endsWith('\n'));
    for (int line = 1; line <= kLines; ++line) {
        const QByteArray expected = "[DEBUG]: \"line " + QByteArray::number(line) + "\"\n";
        if (!log.contains(expected))
            QFAIL(qPrintable(QStringLiteral("missing from the log: ") + QString::fromUtf8(expected.trimmed())));
    }
    // The service's log file too, to the exit text of the run the end stopped.
    const QByteArray file = readFile(app.path(QStringLiteral("logs/aaaaaaaa-0000-4000-8000-000000000001.log")));
    for (int line = 1; line <= kLines; ++line) {
        if (!file.contains(" line " + QByteArray::number(line) + '\n'))
            QFAIL(qPrintable(QStringLiteral("missing from the log file: line %1").arg(line)));
    }
    QVERIFY(file.contains(QStringLiteral("程序退出").toUtf8()));
    verifyServiceGone(app);
}

void TestTerminationE2E::secondSignalEndsAtOnce()
{
    E2e::AppFolder app;
    writeService(app,
                 QStringLiteral("--spawn %1 --pid-file %2 --flood 100000000 --sleep -1")
                     .arg(app.path(QStringLiteral("grandchild.pid")), app.path(QStringLiteral("child.pid"))));
    // Standard output a pipe nobody reads: once it is full every log line blocks, and so does the end.
    const QString fifo = app.path(QStringLiteral("stdout.fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    // One page: once anything is in it, a buffer's worth of log no longer fits, and the flood goes on.
    QVERIFY(::fcntl(reader, F_SETPIPE_SZ, 1) > 0);
    QProcess tendwell;
    startTendwell(tendwell, app, fifo);
    waitForService(app);
    const auto buffered = [reader] {
        int bytes = 0;
        return ::ioctl(reader, FIONREAD, &bytes) == 0 ? bytes : -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(buffered() > 0, 20000);

    const auto pid = pid_t(tendwell.processId());
    QCOMPARE(::kill(pid, SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!isPending(pid, SIGTERM), 10000);
    QVERIFY(!tendwell.waitForFinished(300));
    QCOMPARE(::kill(pid, SIGTERM), 0);
    QVERIFY(tendwell.waitForFinished(10000));
    QCOMPARE(tendwell.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tendwell.exitCode(), 128 + SIGTERM);
    ::close(reader);
    QVERIFY(!E2e::instanceRunning());
    verifyServiceGone(app);
}

// As under nohup: SIGHUP ignored by whoever started the program goes on being ignored; SIGTERM still ends it.
void TestTerminationE2E::signalIgnoredAtStartStaysIgnored()
{
    E2e::AppFolder app;
    writeService(app,
                 QStringLiteral("--spawn %1 --pid-file %2 --sleep -1")
                     .arg(app.path(QStringLiteral("grandchild.pid")), app.path(QStringLiteral("child.pid"))));
    QProcess tendwell;
    std::signal(SIGHUP, SIG_IGN);
    startTendwell(tendwell, app, app.path(QStringLiteral("stdout.log")));
    std::signal(SIGHUP, SIG_DFL);
    waitForService(app);

    const auto pid = pid_t(tendwell.processId());
    QCOMPARE(::kill(pid, SIGHUP), 0);
    QVERIFY(!tendwell.waitForFinished(500));
    QCOMPARE(::kill(pid, SIGTERM), 0);
    QVERIFY(tendwell.waitForFinished(15000));
    QCOMPARE(tendwell.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tendwell.exitCode(), 0);
    verifyServiceGone(app);
}

int main(int argc, char* argv[])
{
    return E2e::main<TestTerminationE2E>(argc, argv);
}

#include "tst_termination_e2e.moc"
