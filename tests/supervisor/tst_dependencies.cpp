// Services that depend on others, with real children: what is switched on first, what waits, and the order of the
// ends when a dependency is switched off or the supervisor ends.
#include "ChildProcesses.h"
#include "ServiceManage.h"
#include "support/LogCapture.h"

#include <QtTest>

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <vector>

namespace
{

using State = ServiceStatus::State;

// Every status the supervisor sent, and the started and exited events, in the order they came.
class Record final : public QObject
{
    Q_OBJECT
public:
    // The connections are direct, so each lambda runs in the emitting thread at the moment of the
    // signal. That keeps the true order without an event loop, and is why the lists need the
    // mutex.
    explicit Record(ServiceManage& manage)
    {
        connect(
            &manage, &ServiceManage::sigProcessStateEvent, this,
            [this](const QString& id, ProcessState state) {
                const std::lock_guard<std::mutex> lock(m_mutex);
                // Any state other than ProcessStarted is recorded as an end.
                m_events.append((state == ProcessStarted ? QStringLiteral("start ") : QStringLiteral("end ")) + id);
            },
            Qt::DirectConnection);
        connect(
            &manage, &ServiceManage::sigServiceStatusChanged, this,
            [this](const QString& id, const ServiceStatus& status) {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_statuses.push_back({ id, status });
            },
            Qt::DirectConnection);
    }

    // Keeps the entries that begin with the kind and a space, in order: "start" picks "start db"
    // but not "end db". The kind goes into the pattern unescaped, so it must be a plain word.
    QStringList events(const QString& kind) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_events.filter(QRegularExpression(QLatin1Char('^') + kind + QLatin1Char(' ')));
    }
    // Each dependency a service was seen waiting for, in order.
    QStringList waitedFor(const QString& id) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        QStringList waited;
        for (const auto& sent : m_statuses) {
            // Repeated Blocked statuses that name the same dependency count once, so the result
            // does not depend on how often a status is sent.
            if (sent.first == id && sent.second.state == State::Blocked
                && (waited.isEmpty() || waited.last() != sent.second.waitingFor))
                waited.append(sent.second.waitingFor);
        }
        return waited;
    }

private:
    // Mutable because the const readers lock it too.
    mutable std::mutex m_mutex;
    QStringList m_events;
    std::vector<std::pair<QString, ServiceStatus>> m_statuses;
};

} // namespace

class TestDependencies : public QObject
{
    Q_OBJECT

private slots:
    // The capture lasts for the whole run, and init() clears it before each test.
    void initTestCase() { m_log = std::make_unique<LogCapture>(); }
    void init();
    void cleanup();

    void startSwitchesOnDependenciesFirst();
    void waitsForADependencyThatCannotStart();
    void stopEndsDependentsFirst_data();
    void stopEndsDependentsFirst();
    void startingADependentLeavesARunningDependencyAlone();
    void restartBringsBackTheDependentsThatRan();

private:
    QString path(const QString& name) const { return m_folder->path(name); }
    // db; app on db; web on app and db; and alone, on nothing. Each ends termDelay ms after SIGTERM; web's with
    // webTermDelay.
    void writeServices(int webTermDelay);
    nlohmann::json service(const char* id, const QStringList& dependsOn, int termDelay) const;

    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<ChildServiceFolder> m_folder;
    std::unique_ptr<ServiceManage> m_manage;
    std::unique_ptr<Record> m_record;
};

void TestDependencies::init()
{
    LogCapture::clear();
    m_folder = std::make_unique<ChildServiceFolder>();
    QVERIFY(m_folder->isReady());
    m_manage = std::make_unique<ServiceManage>(m_folder->path());
    // Attached before any service is written or started, so the record holds the events of the
    // test from its beginning.
    m_record = std::make_unique<Record>(*m_manage);
}

// The supervisor goes first, while the record can still receive its last signals, and the folder
// its services were written to goes last. A test may have destroyed the supervisor already;
// resetting an empty pointer does nothing.
void TestDependencies::cleanup()
{
    m_manage.reset();
    m_record.reset();
    m_folder.reset();
}

nlohmann::json TestDependencies::service(const char* id, const QStringList& dependsOn, int termDelay) const
{
    // The first push_back creates the dependsOn array, so a service without dependencies has no
    // such key at all.
    nlohmann::json members = nlohmann::json::object();
    for (const QString& on : dependsOn)
        members["dependsOn"].push_back(on.toStdString());
    // The doubled backslash puts a backslash and an n into the arguments, not a line break.
    const QString args = QStringLiteral("--on-term bye\\n --term-delay %1 --out ready\\n --sleep -1").arg(termDelay);
    return ChildServiceFolder::service(QLatin1String(id), QLatin1String(id), args, false, members);
}

void TestDependencies::writeServices(int webTermDelay)
{
    // The order in web's list matters: startSwitchesOnDependenciesFirst() expects web to wait for
    // app because app is named first. A failure here returns from this helper only, not from the
    // test.
    QVERIFY(m_folder->writeServices(*m_manage,
                                    { service("db", {}, 0), service("app", { "db" }, 0),
                                      service("web", { "app", "db" }, webTermDelay), service("alone", {}, 100) }));
}

void TestDependencies::startSwitchesOnDependenciesFirst()
{
    writeServices(0);
    m_manage->startService(QStringLiteral("web"));
    // QTRY_COMPARE runs the event loop until the values match or its time is up. Only web was
    // started by name, so the other two starts come from its dependencies.
    QTRY_COMPARE(m_record->events(QStringLiteral("start")), QStringList({ "start db", "start app", "start web" }));
    QVERIFY(m_manage->isSwitchedOn(QStringLiteral("db")));
    QVERIFY(m_manage->isSwitchedOn(QStringLiteral("app")));
    QCOMPARE(m_manage->status(QStringLiteral("alone")).state, State::Stopped);
    // web waited for app (the first it names), then for nothing else, since db ran by then.
    QCOMPARE(m_record->waitedFor(QStringLiteral("web")), QStringList { "app" });
    QCOMPARE(m_record->waitedFor(QStringLiteral("app")), QStringList { "db" });
    QCOMPARE(m_record->waitedFor(QStringLiteral("db")), QStringList());
    QTRY_COMPARE(m_manage->status(QStringLiteral("web")).state, State::Running);
}

void TestDependencies::waitsForADependencyThatCannotStart()
{
    nlohmann::json broken = service("db", {}, 0);
    // A path inside the test's own folder, where no such file was put, so the start of db has to
    // fail.
    broken["bin"] = path(QStringLiteral("no-such-program")).toStdString();
    QVERIFY(m_folder->writeServices(*m_manage, { broken, service("app", { "db" }, 0) }));

    m_manage->startService(QStringLiteral("app"));
    QTRY_COMPARE(m_manage->status(QStringLiteral("db")).state, State::Failed);
    const ServiceStatus app = m_manage->status(QStringLiteral("app"));
    // Blocked is what app is doing, switched on is what was asked of it: db's failure changes only
    // the first.
    QCOMPARE(app.state, State::Blocked);
    QCOMPARE(app.waitingFor, QStringLiteral("db"));
    QVERIFY(m_manage->isSwitchedOn(QStringLiteral("app")));
    QVERIFY(!m_record->events(QStringLiteral("start")).contains(QStringLiteral("start app")));
    // Switched off, it waits no more.
    m_manage->stopService(QStringLiteral("app"));
    // Compared at once, without waiting: app never started, so there is no child whose end must
    // come first.
    QCOMPARE(m_manage->status(QStringLiteral("app")).state, State::Stopped);
    QVERIFY(!m_manage->isSwitchedOn(QStringLiteral("app")));
}

void TestDependencies::stopEndsDependentsFirst_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("ends");

    // web takes 300 ms to end: without the order, db and app would end first. alone ends in 100 ms, beside them.
    QTest::newRow("a dependency switched off") << "stop db" << QStringList { "end web", "end app", "end db" };
    // Stopping spreads to dependents, not to dependencies: web goes with app, and db is missing
    // from the list because it keeps running.
    QTest::newRow("one in the middle") << "stop app" << QStringList { "end web", "end app" };
    QTest::newRow("the supervisor's end") << "destroy" << QStringList { "end alone", "end web", "end app", "end db" };
}

void TestDependencies::stopEndsDependentsFirst()
{
    QFETCH(QString, how);
    QFETCH(QStringList, ends);

    writeServices(300);
    m_manage->startService(QStringLiteral("web"));
    m_manage->startService(QStringLiteral("alone"));
    // Four starts: web brings db and app with it, and alone is started by name.
    QTRY_COMPARE(m_record->events(QStringLiteral("start")).size(), 4);
    QTRY_COMPARE(m_manage->status(QStringLiteral("web")).state, State::Running);
    if (how == QLatin1String("destroy")) {
        // The record outlives the supervisor here, so the ends signalled during its destruction
        // are still collected. The pointer is null from now on, and the code below uses it only in
        // the "stop app" case.
        m_manage.reset();
    } else {
        // Takes what follows the first space: "stop db" gives "db".
        m_manage->stopService(how.section(QLatin1Char(' '), 1));
        QVERIFY(!m_manage->isSwitchedOn(QStringLiteral("web")));
        // Asked to stop, app holds its request until web has ended.
        QCOMPARE(m_manage->status(QStringLiteral("app")).state, State::Stopping);
    }
    // Each end may take a stop timeout where the request to end is not heard (a console event under Wine).
    QTRY_COMPARE_WITH_TIMEOUT(m_record->events(QStringLiteral("end")), ends, 20000);
    if (how == QLatin1String("stop app"))
        QCOMPARE(m_manage->status(QStringLiteral("db")).state, State::Running);
}

// An unchanged pid shows that db was not restarted, and the empty waiting list shows that app was
// never seen blocked, as db ran already.
void TestDependencies::startingADependentLeavesARunningDependencyAlone()
{
    writeServices(0);
    m_manage->startService(QStringLiteral("db"));
    QTRY_COMPARE(m_manage->status(QStringLiteral("db")).state, State::Running);
    const qint64 pid = m_manage->status(QStringLiteral("db")).pid;
    m_manage->startService(QStringLiteral("app"));
    QTRY_COMPARE(m_manage->status(QStringLiteral("app")).state, State::Running);
    QCOMPARE(m_manage->status(QStringLiteral("db")).pid, pid);
    QCOMPARE(m_record->waitedFor(QStringLiteral("app")), QStringList());
}

void TestDependencies::restartBringsBackTheDependentsThatRan()
{
    writeServices(0);
    m_manage->startService(QStringLiteral("app"));
    QTRY_COMPARE(m_manage->status(QStringLiteral("app")).state, State::Running);
    // Read before the restart, to be compared with the new ones below.
    const qint64 dbPid = m_manage->status(QStringLiteral("db")).pid;
    const qint64 appPid = m_manage->status(QStringLiteral("app")).pid;

    m_manage->restartService(QStringLiteral("db"));
    // The record is not cleared in between, so the list holds the first two starts as well as the
    // two after the restart.
    QTRY_COMPARE_WITH_TIMEOUT(m_record->events(QStringLiteral("start")),
                              QStringList({ "start db", "start app", "start db", "start app" }), 20000);
    // No waiting is needed: both ends come before the second starts, which have been seen by now.
    // app ends before the db it depends on.
    QCOMPARE(m_record->events(QStringLiteral("end")), QStringList({ "end app", "end db" }));
    QTRY_COMPARE(m_manage->status(QStringLiteral("app")).state, State::Running);
    QVERIFY(m_manage->status(QStringLiteral("db")).pid != dbPid);
    QVERIFY(m_manage->status(QStringLiteral("app")).pid != appPid);
    // web, which was not switched on, stays off.
    QVERIFY(m_manage->isSwitchedOn(QStringLiteral("app")));
    QVERIFY(!m_manage->isSwitchedOn(QStringLiteral("web")));
    QCOMPARE(m_manage->status(QStringLiteral("web")).state, State::Stopped);
}

// Creates a QCoreApplication without a GUI; its event loop is the one the QTRY macros run while
// they wait.
QTEST_GUILESS_MAIN(TestDependencies)
#include "tst_dependencies.moc"
