#include "ChildProcesses.h"
#include "EventRecorder.h"
#include "ServiceManage.h"
#include "support/FileContent.h"
#include "support/LogCapture.h"
#include "support/ProcessProbe.h"
#include "support/Processes.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>

// Many services at once on the one supervision loop: no thread of their own, each one's output whole and in its own
// order however the reads of all of them interleave, each end with its own exit code, each stop ending its tree.
class TestManyServices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void runsNeedNoThreadsOfTheirOwn();
    void eachRunReadWholeAndInOrder_data();
    void eachRunReadWholeAndInOrder();
    void eachLaunchTakesItsOwnSettings();

private:
    // The texts the service of this name has shown, in order, without its start.
    QStringList shown(const QString& name) const;
    QString startService(const QString& name, const QString& args);

    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ServiceManage> m_manage;
    std::unique_ptr<EventRecorder> m_events;
};

namespace
{

constexpr int kManyServices = 50;
// Threads that may come with the first few waits and timers of the system's own (a wait thread for up to 63
// handles on Windows), however many services there are.
constexpr int kSpareThreads = 4;

QStringList numberedLines(int count, int width = 0)
{
    QStringList lines;
    for (int n = 1; n <= count; ++n) {
        QString line = QStringLiteral("line %1").arg(n);
        if (width > 0)
            line = line.leftJustified(width - 1, QLatin1Char('.'));
        lines.append(line);
    }
    return lines;
}

} // namespace

void TestManyServices::initTestCase()
{
    m_log = std::make_unique<LogCapture>();
    LogCapture::setRecording(false);
}

void TestManyServices::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("etc")));
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("etc/service.conf")), "{}"));
    m_manage = std::make_unique<ServiceManage>(m_dir->path());
    QVERIFY(m_manage->loadConfig());
    m_events = std::make_unique<EventRecorder>(*m_manage);
}

void TestManyServices::cleanup()
{
    // Ends whatever a failed case left running.
    m_manage.reset();
    m_events.reset();
    m_dir.reset();
}

QStringList TestManyServices::shown(const QString& name) const
{
    const QString prefix = EventRecorder::out(name, QString());
    QStringList texts;
    for (const QString& event : m_events->events()) {
        if (event.startsWith(prefix) && event != EventRecorder::out(name, QStringLiteral("程序启动")))
            texts.append(event.mid(prefix.size()));
    }
    return texts;
}

QString TestManyServices::startService(const QString& name, const QString& args)
{
    const ServiceInfo info = childService(name, args);
    m_manage->addService(info);
    m_manage->startService(info.id);
    return info.id;
}

void TestManyServices::runsNeedNoThreadsOfTheirOwn()
{
    QStringList ids;
    const auto startNext = [&] {
        const int n = ids.size();
        const QString grandchild = m_dir->filePath(QStringLiteral("grandchild%1").arg(n));
        // The unfinished line sets the quiet timer going, with whatever thread the system's timers take.
        ids.append(startService(QStringLiteral("svc%1").arg(n),
                                QStringLiteral("--spawn %1 --out ready\\n --out prompt --sleep -1").arg(grandchild)));
    };
    const auto allRun = [&] {
        for (int n = 0; n < ids.size(); ++n) {
            const QString name = QStringLiteral("svc%1").arg(n);
            if (!m_events->events().contains(EventRecorder::part(name, QStringLiteral("prompt")))
                || readPid(m_dir->filePath(QStringLiteral("grandchild%1").arg(n))) == 0)
                return false;
        }
        return true;
    };

    startNext();
    QTRY_VERIFY_WITH_TIMEOUT(allRun(), 20000);
    const int threadsAtOne = ProcessProbe::ownThreads();
    QVERIFY(threadsAtOne > 0);
    while (ids.size() < kManyServices)
        startNext();
    QTRY_VERIFY_WITH_TIMEOUT(allRun(), 60000);
    const int threadsAtMany = ProcessProbe::ownThreads();
    std::printf("threads with 1 service running: %d, with %d: %d\n", threadsAtOne, kManyServices, threadsAtMany);
    QVERIFY2(threadsAtMany <= threadsAtOne + kSpareThreads,
             qPrintable(QStringLiteral("%1 threads, %2 with one service").arg(threadsAtMany).arg(threadsAtOne)));

    for (int n = 0; n < ids.size(); ++n)
        QCOMPARE(shown(QStringLiteral("svc%1").arg(n)), QStringList { QStringLiteral("ready") });
    for (const QString& id : qAsConst(ids))
        m_manage->stopService(id);
    for (const QString& id : qAsConst(ids))
        QTRY_VERIFY_WITH_TIMEOUT(m_events->events().contains(EventRecorder::exited(id)), 30000);
    for (int n = 0; n < ids.size(); ++n) {
        const qint64 grandchild = readPid(m_dir->filePath(QStringLiteral("grandchild%1").arg(n)));
        QTRY_VERIFY2(!ProcessProbe::runs(grandchild), qPrintable(QString::number(n)));
        // The unfinished line is the run's last, whole at its end, and the stop follows it.
        const QStringList texts = shown(QStringLiteral("svc%1").arg(n));
        QCOMPARE(texts.mid(0, 2), (QStringList { QStringLiteral("ready"), QStringLiteral("prompt") }));
        QVERIFY2(texts.size() == 3 && texts.last().endsWith(QStringLiteral(" 已停止")), qPrintable(texts.join('|')));
    }
}

void TestManyServices::eachRunReadWholeAndInOrder_data()
{
    QTest::addColumn<QString>("args");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("exitText");

    QTest::newRow("a write per line") << "--flood-lines 400 --exit 3" << numberedLines(400)
                                      << QStringLiteral(":3 正常退出");
    QTest::newRow("buffered writes") << "--flood 5000 --exit 1" << numberedLines(5000) << QStringLiteral(":1 正常退出");
    // Each line longer than a read that waits on an empty pipe, a chunk taking several of them.
    QTest::newRow("wide lines") << "--line-width 9000 --flood 60" << numberedLines(60, 9000)
                                << QStringLiteral(":0 正常退出");
    QTest::newRow("an unfinished last line")
        << "--flood-lines 20 --out tail --exit 2" << numberedLines(20) + QStringList { QStringLiteral("tail") }
        << QStringLiteral(":2 正常退出");
#ifdef Q_OS_WIN
    // The code of an access violation: Wine meets a real one with its debugger.
    const QString crash = QStringLiteral("--exit -1073741819");
#else
    const QString crash = QStringLiteral("--crash");
#endif
    QTest::newRow("a crash") << "--flood-lines 30 " + crash << numberedLines(30) << QStringLiteral(" Process crashed");
}

void TestManyServices::eachRunReadWholeAndInOrder()
{
    QFETCH(QString, args);
    QFETCH(QStringList, lines);
    QFETCH(QString, exitText);
    constexpr int kServices = 20;
    QStringList ids;
    for (int n = 0; n < kServices; ++n)
        ids.append(startService(QStringLiteral("svc%1").arg(n), args));
    for (const QString& id : qAsConst(ids))
        QTRY_VERIFY_WITH_TIMEOUT(m_events->events().contains(EventRecorder::exited(id)), 60000);
    for (int n = 0; n < kServices; ++n) {
        QStringList texts = shown(QStringLiteral("svc%1").arg(n));
        QVERIFY(!texts.isEmpty());
        const QString last = texts.takeLast();
        QVERIFY2(last.startsWith(QStringLiteral("程序退出，退出代码:")) && last.endsWith(exitText), qPrintable(last));
        QCOMPARE(texts, lines);
    }
}

// Launched side by side, each program gets its own arguments, working folder and environment, none another's.
void TestManyServices::eachLaunchTakesItsOwnSettings()
{
    constexpr int kServices = 10;
    QStringList ids;
    QList<QStringList> expected;
    for (int n = 0; n < kServices; ++n) {
        const QString folder = m_dir->filePath(QStringLiteral("folder %1").arg(n));
        QVERIFY(QDir().mkpath(folder));
        ServiceInfo echo = childService(QStringLiteral("echo%1").arg(n), QString());
        echo.settings.workdir = folder;
        const QStringList argv { QStringLiteral("word %1").arg(n), QStringLiteral("quote\"d"),
                                 QStringLiteral("back\\slash\\"), QStringLiteral("tab\there") };
        echo.settings.argv = argv;
        ServiceInfo env = childService(QStringLiteral("env%1").arg(n), QStringLiteral("--env TENDWELL_OWN --env PATH"));
        env.settings.env.insert(QStringLiteral("TENDWELL_OWN"), QStringLiteral("value %1").arg(n));
        for (const ServiceInfo& info : { echo, env }) {
            m_manage->addService(info);
            m_manage->startService(info.id);
            ids.append(info.id);
        }
        QStringList echoed { QStringLiteral("cwd=") + QDir::toNativeSeparators(QDir(folder).canonicalPath()),
                             QStringLiteral("argc=%1").arg(argv.size()) };
        for (const QString& argument : argv)
            echoed.append(QStringLiteral("arg=") + argument);
        expected.append(echoed);
    }
    for (const QString& id : qAsConst(ids))
        QTRY_VERIFY_WITH_TIMEOUT(m_events->events().contains(EventRecorder::exited(id)), 60000);
    for (int n = 0; n < kServices; ++n) {
        QStringList echoed = shown(QStringLiteral("echo%1").arg(n));
        QVERIFY(!echoed.isEmpty());
        echoed.removeLast();
        QCOMPARE(echoed, expected.at(n));
        const QStringList env = shown(QStringLiteral("env%1").arg(n));
        QVERIFY2(env.size() == 3, qPrintable(env.join('|')));
        QCOMPARE(env.at(0), QStringLiteral("TENDWELL_OWN=value %1").arg(n));
        // The rest of the environment is still the supervisor's.
        QVERIFY2(env.at(1).startsWith(QStringLiteral("PATH=")) && env.at(1).size() > 5, qPrintable(env.at(1)));
    }
}

QTEST_GUILESS_MAIN(TestManyServices)
#include "tst_manyservices.moc"
