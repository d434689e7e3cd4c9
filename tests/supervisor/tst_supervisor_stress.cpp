#include "ChildProcesses.h"
#include "ConfigFile.h"
#include "EventRecorder.h"
#include "ServiceManage.h"
#include "support/FileContent.h"
#include "support/LogCapture.h"
#include "support/Processes.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// Operations from the GUI thread in random order while children end at random moments, as an impatient operator
// would cause them; afterwards every service must show whole runs, and nothing may be left running.
class TestSupervisorStress : public QObject
{
    Q_OBJECT

private slots:
    void randomOperations();
};

void TestSupervisorStress::randomOperations()
{
    const LogCapture log;
    LogCapture::setRecording(false);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("etc")));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("etc/service.conf")), "{}"));

    auto manage = std::make_unique<ServiceManage>(dir.path());
    QVERIFY(manage->loadConfig());
    EventRecorder events(*manage);
    QRandomGenerator random(20240601);
    const QStringList argsChoices { "--random-exit 30", "--out x\\n --random-exit 15", "--out partial --sleep 5",
                                    "--spawn " + dir.filePath("grandchild") + " --random-exit 20" };
    const auto newService = [&](int n) {
        ServiceInfo info = childService(QStringLiteral("svc%1").arg(n),
                                        argsChoices.at(random.bounded(argsChoices.size())), random.bounded(2) == 0);
        manage->addService(info);
        return info.id;
    };

    QStringList ids;
    QStringList everId;
    for (int n = 0; n < 6; ++n)
        ids.append(newService(n));
    everId = ids;

    for (int step = 0; step < 2000; ++step) {
        const QString id = ids.at(random.bounded(ids.size()));
        const int pick = int(random.bounded(20));
        if (pick < 6) {
            manage->startService(id);
        } else if (pick < 11) {
            manage->stopService(id);
        } else if (pick < 15) {
            ServiceInfo info = manage->serviceMap().value(id);
            info.autorestart = !info.autorestart;
            info.name = QStringLiteral("svc%1").arg(step);
            info.args = argsChoices.at(random.bounded(argsChoices.size()));
            manage->editService(id, info);
        } else if (pick < 17) {
            // Half the deletes skip the stop: the runner must finish its run on a record that is gone.
            if (pick == 15)
                manage->stopService(id);
            manage->deleteService(id);
            manage->startService(id);
            ids.removeOne(id);
            ids.append(newService(step));
            everId.append(ids.last());
        } else {
            QCOMPARE(manage->serviceMap().size(), ids.size());
        }
        QTest::qWait(1);
    }

    const ServiceMap finalTable = manage->serviceMap();
    for (const QString& id : qAsConst(ids))
        manage->stopService(id);
    manage.reset();
    QCOMPARE(childrenOf(::getpid()).size(), 0);

    const QStringList all = events.events();
    int runs = 0;
    for (const QString& id : qAsConst(everId)) {
        QStringList states;
        for (const QString& event : all) {
            if (event.startsWith(QStringLiteral("state ") + id))
                states.append(event);
        }
        for (int i = 0; i < states.size(); ++i)
            QCOMPARE(states.at(i), i % 2 == 0 ? EventRecorder::started(id) : EventRecorder::exited(id));
        QVERIFY(states.size() % 2 == 0);
        runs += states.size() / 2;
    }
    QVERIFY(runs > 0);
    const int startTexts = int(std::count_if(
        all.cbegin(), all.cend(), [](const QString& event) { return event.endsWith(QStringLiteral(" 程序启动")); }));
    QCOMPARE(startTexts, runs);

    ConfigFile config;
    ServiceMap stored;
    QVERIFY(config.LoadConf(dir.filePath(QStringLiteral("etc/service.conf")), stored));
    QCOMPARE(stored.keys(), finalTable.keys());
    for (const ServiceInfo& info : stored) {
        const ServiceInfo& held = finalTable[info.id];
        QCOMPARE(info.name, held.name);
        QCOMPARE(info.args, held.args);
        QCOMPARE(info.autorestart, held.autorestart);
    }
}

QTEST_GUILESS_MAIN(TestSupervisorStress)
#include "tst_supervisor_stress.moc"
