// The real program with no display at all, in a network namespace of its own: the command line, the core driven
// through the API with tendwell-ctl, its standard output as a journal, SIGHUP as a reload, a second instance, and
// an account with no home folder.
#include "E2eSupport.h"
#include "support/FileContent.h"
#include "support/Processes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>

namespace
{

// The ids are fixed because hangupReloads writes ticker and idle a second time and they must count
// as the same services, and because the stored dependsOn lists are compared with kTickerId.
const QString kTickerId = QStringLiteral("{b0000000-0000-4000-8000-000000000001}");
const QString kIdleId = QStringLiteral("{b0000000-0000-4000-8000-000000000002}");
const QString kAddedId = QStringLiteral("{b0000000-0000-4000-8000-000000000003}");
// The first group is the name, which may hold no colon, the second the text: after the time,
// "ticker: tick 1" gives "ticker" and "tick 1".
const QRegularExpression
    kJournalLine(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ([^:]+): (.*)$"));

struct Run {
    // Stays -1 when the program could not be started, ran out of time or crashed. The tests expect
    // 0, 1 or 2, so such a run cannot pass for an expected one.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    // Wall time from just before the start, so it includes loading the program.
    qint64 ms = 0;
};

QJsonObject service(const QString& id, const QString& name, const QString& args, bool autostart)
{
    // The arguments go in as one string, unlike the argv list that tendwell-ctl add stores. With
    // autorestart off, a child that has ended is not expected back, so the tests can wait for a
    // pid to go and count start and exit lines exactly.
    return { { "id", id },          { "name", name },           { "bin", TENDWELL_CHILD_PATH }, { "args", args },
             { "encode", "UTF-8" }, { "autostart", autostart }, { "autorestart", false } };
}

// The bytes matter as well as the content: hangupReloads writes the file with this, and later
// tests compare the file byte for byte after adding and removing services.
QByteArray serviceConf(const QJsonArray& services)
{
    return QJsonDocument(QJsonObject { { "service", services } }).toJson();
}

// Without any display, as on a server.
QProcessEnvironment noDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A platform named by the caller would decide in place of the missing display, and a debug log
    // level would add lines to the output that outputIsAJournal checks one by one.
    for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "CORVANE_LOG_LEVEL" })
        env.remove(QString::fromLatin1(name));
    return env;
}

// Blocks until the program ends, for at most 30 seconds. Standard output and standard error stay
// separate, so a test can require that one of them is empty.
Run runToEnd(const QString& program, const QStringList& arguments, const QProcessEnvironment& env = noDisplay())
{
    QProcess process;
    process.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    Run run;
    // Also false when the program could not be started at all. Either way the caller gets the
    // untouched Run, with an exit code of -1 and no output.
    if (!process.waitForFinished(30000)) {
        process.kill();
        // Waits for the killed process to be collected, so the QProcess is not destroyed while it
        // still runs.
        process.waitForFinished();
        return run;
    }
    run.ms = clock.elapsed();
    // After a crash exitCode() has no meaning, so -1 takes its place.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace

// Qt Test runs the slots in the order they are declared, and they build on each other. One
// program, started in initTestCase, serves them until terminationEndsEveryService.
// runsHeadlessWithoutADisplay stops idle, whose exit line outputIsAJournal waits for;
// hangupReloads adds the third service, which addAndRemoveWithCtl counts and
// terminationEndsEveryService expects to be running. Moving a slot, or running one by itself, can
// break those after it.
class TestHeadlessE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void commandLineStartsNothing_data();
    void commandLineStartsNothing();
    void runsHeadlessWithoutADisplay();
    void outputIsAJournal();
    void secondInstanceEndsAtOnce();
    void hangupReloads();
    void addAndRemoveWithCtl();
    void dependenciesAndHealthWithCtl();
    // Has to come after each slot that talks to the running program, since it ends it.
    // accountWithoutHomeIsRefused starts a copy of its own and can follow.
    void terminationEndsEveryService();
    void accountWithoutHomeIsRefused();

private:
    Run ctl(const QStringList& arguments) const;
    QJsonArray storedServices() const;
    // Only to the program while it runs: a pid of 0 would signal this test's whole process group.
    bool signalTendwell(int signal) const;
    QStringList journal() const;
    // The journal's lines that hold text.
    int journalCount(const QString& text) const { return journal().filter(text).size(); }

    // Declared before m_tendwell and so destroyed after it: the process object goes first, then
    // the folder its program runs from.
    E2e::AppFolder m_app;
    QProcess m_tendwell;
    // Printed by the password tool in initTestCase, then handed to each tendwell-ctl run through
    // its environment.
    QString m_token;
};

// Prepares the folder, the account token and the running program. When a check fails here, Qt Test
// runs none of the test slots.
void TestHeadlessE2E::initTestCase()
{
    // An ignored signal stays ignored across exec, for example when the tests run under nohup.
    // Back at the default, SIGHUP and SIGTERM are not ignored from the start in the program that
    // later tests send them to.
    for (const int signal : { SIGTERM, SIGINT, SIGHUP })
        std::signal(signal, SIG_DFL);

    // ticker starts with the program, prints two lines and then stays; idle waits for a start
    // command. The doubled backslashes are C++ escapes: the file holds tick\s1\n, which the
    // journal is expected to show as "tick 1".
    const QJsonArray services {
        service(kTickerId, QStringLiteral("ticker"),
                QStringLiteral("--pid-file %1 --out tick\\s1\\n --out tick\\s2\\n --sleep -1")
                    .arg(m_app.path(QStringLiteral("ticker.pid"))),
                true),
        service(kIdleId, QStringLiteral("idle"),
                QStringLiteral("--pid-file %1 --sleep -1").arg(m_app.path(QStringLiteral("idle.pid"))), false),
    };
    QVERIFY(m_app.create(serviceConf(services)));
    // The tool writes the accounts file inside the folder, so the folder is created first; and the
    // token must exist before the first tendwell-ctl call.
    const Run passwd = runToEnd(QStringLiteral(TENDWELL_PASSWD),
                                { QStringLiteral("--file"), m_app.path(QStringLiteral("etc/accounts.json")),
                                  QStringLiteral("--token"), QStringLiteral("headless") });
    QCOMPARE(passwd.exitCode, 0);
    // Standard output is the token and a line end; the line end must not become part of the token.
    m_token = QString::fromLatin1(passwd.out.trimmed());

    m_tendwell.setProcessEnvironment(noDisplay());
    // The program's errors show up in the test's own error output, while its standard output goes
    // to the file set on the next line.
    m_tendwell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A file rather than a pipe: journal() can read everything from the first line as often as it
    // likes, and nobody has to keep emptying a pipe. It has to be set before start().
    m_tendwell.setStandardOutputFile(m_app.path(QStringLiteral("stdout.log")));
    m_tendwell.start(m_app.program(), QStringList());
    QVERIFY(m_tendwell.waitForStarted(5000));
    // A started process does not answer yet. Status is asked again until it succeeds, which also
    // proves the token, so the later slots can use the API at once.
    QTRY_COMPARE_WITH_TIMEOUT(ctl({ "status" }).exitCode, 0, 30000);
}

void TestHeadlessE2E::cleanupTestCase()
{
    // After terminationEndsEveryService the program has ended already; signalTendwell then returns
    // false and there is nothing to wait for.
    if (signalTendwell(SIGKILL))
        m_tendwell.waitForFinished(5000);
}

// Runs tendwell-ctl to its end with the test's token. An address set by the caller is removed, as
// it could lead to an instance other than the one under test.
Run TestHeadlessE2E::ctl(const QStringList& arguments) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("TENDWELL_ADDRESS"));
    env.insert(QStringLiteral("TENDWELL_TOKEN"), m_token);
    return runToEnd(QStringLiteral(TENDWELL_CTL), arguments, env);
}

// True only when the signal was really sent. The conditions are checked from left to right, so
// kill() is not reached for a program that is not running.
bool TestHeadlessE2E::signalTendwell(int signal) const
{
    const qint64 pid = m_tendwell.processId();
    return m_tendwell.state() == QProcess::Running && pid > 0 && ::kill(pid_t(pid), signal) == 0;
}

QStringList TestHeadlessE2E::journal() const
{
    // Read anew on each call, so polling sees new lines. Text that ends with a line end gives an
    // empty last entry: "a\n" becomes "a" and "".
    return QString::fromUtf8(readFile(m_app.path(QStringLiteral("stdout.log")))).split(QLatin1Char('\n'));
}

void TestHeadlessE2E::commandLineStartsNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out"); // a part of standard output, or its whole when it ends with a line end
    // A part of standard error; when empty, standard error must be empty too.
    QTest::addColumn<QByteArray>("err");

    QTest::newRow("--version") << QStringList { "--version" } << 0 << QByteArray("Tendwell 1.0\n") << QByteArray();
    QTest::newRow("--help") << QStringList { "--help" } << 0 << QByteArray("--headless") << QByteArray();
    QTest::newRow("-h") << QStringList { "-h" } << 0 << QByteArray("--version") << QByteArray();
    // The expected text runs across a line end: the message and the usage have to follow each
    // other directly.
    QTest::newRow("unknown option") << QStringList { "--bogus" } << 2 << QByteArray()
                                    << QByteArray("Unknown option 'bogus'.\nUsage: ");
    QTest::newRow("an argument") << QStringList { "start" } << 2 << QByteArray() << QByteArray("Usage: ");
    // The wrong option wins over the valid one after it: exit code 2 also requires an empty
    // standard output, so no version may be printed.
    QTest::newRow("--version after an unknown one")
        << QStringList { "-x", "--version" } << 2 << QByteArray() << QByteArray("Usage: ");
}

// Answered at once, even with an instance running: none of them claims it or starts a service.
void TestHeadlessE2E::commandLineStartsNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    const Run run = runToEnd(m_app.program(), arguments);
    QCOMPARE(run.exitCode, exitCode);
    // "Tendwell 1.0\n" must match whole, "--headless" only has to occur. An empty text is
    // contained in any output, so the rows with exit code 2 pass here and are held to an empty
    // output by the last check.
    if (out.endsWith('\n'))
        QCOMPARE(run.out, out);
    else
        QVERIFY2(run.out.contains(out), run.out.constData());
    QVERIFY2(err.isEmpty() ? run.err.isEmpty() : run.err.contains(err), run.err.constData());
    if (exitCode == 2)
        QVERIFY(run.out.isEmpty());
}

void TestHeadlessE2E::runsHeadlessWithoutADisplay()
{
    // ticker has autostart set, so a living pid shows that services start without a display and
    // without a command.
    QTRY_VERIFY_WITH_TIMEOUT(isAlive(readPid(m_app.path(QStringLiteral("ticker.pid")))), 20000);
    const QStringList lines = journal();
    QVERIFY(!lines.isEmpty());
    // The notice must be the very first line, ahead of anything a service prints.
    QVERIFY2(lines[0].contains(QStringLiteral("Tendwell: no display"))
                 && lines[0].contains(QStringLiteral("running headless")),
             qPrintable(lines[0]));

    Run status = ctl({ "status" });
    QCOMPARE(status.exitCode, 0);
    // The leading line end means that ticker's row is not the first line of the output; between
    // the name and the state stands exactly one column without blanks.
    QVERIFY2(
        QRegularExpression(QStringLiteral("\\nticker +\\S+ +running ")).match(QString::fromUtf8(status.out)).hasMatch(),
        status.out.constData());
    QCOMPARE(ctl({ "start", "idle" }).exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(isAlive(readPid(m_app.path(QStringLiteral("idle.pid")))), 20000);
    // Kept before the stop, so that the wait below is for the end of this very process.
    const qint64 idle = readPid(m_app.path(QStringLiteral("idle.pid")));
    QCOMPARE(ctl({ "stop", "idle" }).exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!isAlive(idle), 20000);
}

// One line per event, each with its time and the service's name; Tendwell's own lines under its name.
void TestHeadlessE2E::outputIsAJournal()
{
    // tick 2 is printed after tick 1, so once it is in the journal both lines are, and the loop
    // below reads a journal that has them.
    QTRY_COMPARE_WITH_TIMEOUT(journalCount(QStringLiteral("ticker: tick 2")), 1, 20000);
    // The stop's exit line follows the end of the process it tells of; before the lines are read.
    QTRY_COMPARE_WITH_TIMEOUT(journalCount(QStringLiteral("idle: 程序退出")), 1, 20000);
    QStringList names;
    for (const QString& line : journal()) {
        // The supervisor still prints the path it tries for each program it starts as it is, a line of its own.
        if (line.isEmpty() || line.endsWith(QLatin1String(TENDWELL_CHILD_PATH)))
            continue;
        // Each remaining line must match, even those of a service that prints several: both ticks
        // need a time and a name of their own.
        const QRegularExpressionMatch match = kJournalLine.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        names << match.captured(1);
    }
    QVERIFY(names.contains(QStringLiteral("Tendwell")));
    // Exactly one start line: ticker has not been started again since the program came up.
    QCOMPARE(journalCount(QStringLiteral("ticker: 程序启动")), 1);
    QCOMPARE(journalCount(QStringLiteral("ticker: tick 1")), 1);
}

void TestHeadlessE2E::secondInstanceEndsAtOnce()
{
    // Headless by choice, headless for want of a display, and a window nobody could see.
    QProcessEnvironment offscreen = noDisplay();
    offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Under AddressSanitizer: the offscreen platform's leak at exit is recognised inside Qt only with full stacks.
    const QString asan = offscreen.value(QStringLiteral("ASAN_OPTIONS"));
    // The options are a list separated by colons, so this one is appended and the caller's own
    // stay in force.
    if (!asan.isEmpty())
        offscreen.insert(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral(":fast_unwind_on_malloc=0"));
    // All three use the same program file and folder as the running instance, which is what makes
    // each of them a second one.
    const std::pair<QStringList, QProcessEnvironment> starts[]
        = { { { "--headless" }, noDisplay() }, { {}, noDisplay() }, { {}, offscreen } };
    for (const auto& [arguments, env] : starts) {
        const Run second = runToEnd(m_app.program(), arguments, env);
        // 1 stands for a refused start; a wrong command line gives 2, and a run that hangs or
        // crashes gives -1.
        QCOMPARE(second.exitCode, 1);
        // Qt's platform may say something of its own first.
        QVERIFY2(second.err.endsWith("\nTendwell: another instance runs already; this one ends\n")
                     || second.err == "Tendwell: another instance runs already; this one ends\n",
                 second.err.constData());
        QVERIFY(second.out.isEmpty());
        // Much shorter than the 30 seconds runToEnd allows: an instance that waits for the first
        // one before it gives up fails here.
        QVERIFY2(second.ms < 10000, qPrintable(QString::number(second.ms)));
    }
    // The first instance must not be ended or replaced by any of the three attempts.
    QCOMPARE(m_tendwell.state(), QProcess::Running);
}

// A service added to the file starts, the one that did not change is not touched.
void TestHeadlessE2E::hangupReloads()
{
    // The pid is compared after each reload: the same number, still alive, means that ticker was
    // not restarted.
    const qint64 ticker = readPid(m_app.path(QStringLiteral("ticker.pid")));
    QVERIFY(isAlive(ticker));
    // ticker and idle have to equal those of initTestCase in every field, or the reload would
    // count them as changed. Only the third entry is new.
    const QJsonArray services {
        service(kTickerId, QStringLiteral("ticker"),
                QStringLiteral("--pid-file %1 --out tick\\s1\\n --out tick\\s2\\n --sleep -1")
                    .arg(m_app.path(QStringLiteral("ticker.pid"))),
                true),
        service(kIdleId, QStringLiteral("idle"),
                QStringLiteral("--pid-file %1 --sleep -1").arg(m_app.path(QStringLiteral("idle.pid"))), false),
        service(kAddedId, QStringLiteral("added"),
                QStringLiteral("--pid-file %1 --sleep -1").arg(m_app.path(QStringLiteral("added.pid"))), true),
    };
    QVERIFY(writeFile(m_app.path(QStringLiteral("etc/service.conf")), serviceConf(services)));
    QVERIFY(signalTendwell(SIGHUP));
    QTRY_VERIFY_WITH_TIMEOUT(isAlive(readPid(m_app.path(QStringLiteral("added.pid")))), 20000);
    // The line says that the configuration was loaded again, with one service new, and names it.
    // Its count and name come from the difference between the old and the new file.
    QTRY_COMPARE_WITH_TIMEOUT(journalCount(QStringLiteral("Tendwell: 重新加载配置：新增 1 个服务（added）")), 1, 10000);
    QCOMPARE(readPid(m_app.path(QStringLiteral("ticker.pid"))), ticker);
    QVERIFY(isAlive(ticker));
    QCOMPARE(m_tendwell.state(), QProcess::Running);
    // The same through the API: nothing has changed since.
    const Run reload = ctl({ "reload" });
    QCOMPARE(reload.exitCode, 0);
    // The signal has already applied this file, so a second reload finds no difference and must
    // not touch ticker either.
    QCOMPARE(reload.out, QByteArray("reloaded: 0 added, 0 removed, 0 changed\n"));
    QCOMPARE(readPid(m_app.path(QStringLiteral("ticker.pid"))), ticker);
}

// The arguments kept exactly in the file, and the file as it was once the service is removed.
void TestHeadlessE2E::addAndRemoveWithCtl()
{
    // Three services at this point. These bytes are the measure for the file after the removal at
    // the end.
    const QByteArray before = readFile(m_app.path(QStringLiteral("etc/service.conf")));
    const QString pidPath = m_app.path(QStringLiteral("extra.pid"));
    // "two  blanks" is one argument with two blanks inside. Split at blanks and joined again it
    // would change, so it shows whether the arguments are kept apart.
    const QStringList command {
        QStringLiteral(TENDWELL_CHILD_PATH), "--pid-file", pidPath, "--out", "two  blanks", "--sleep", "-1"
    };
    // What follows "--" is the service's command; without it, --pid-file and the like could be
    // taken for options of tendwell-ctl.
    const Run added
        = ctl(QStringList { "add", "extra", "--autostart", "--env", "GREETING=hi there", "--stop-timeout", "500", "--" }
              + command);
    QVERIFY2(added.exitCode == 0, added.err.constData());
    const QString id = QString::fromUtf8(added.out.trimmed());
    // Standard output holds nothing but the new id: 36 characters between braces. Scripts can use
    // it as it is, as this test does.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\{[0-9a-f-]{36}\\}$")).match(id).hasMatch(), added.out.constData());

    const QJsonArray services = QJsonDocument::fromJson(readFile(m_app.path(QStringLiteral("etc/service.conf"))))
                                    .object()
                                    .value(QStringLiteral("service"))
                                    .toArray();
    // The three from hangupReloads and the new one, which is expected at the end of the list.
    QCOMPARE(services.size(), 4);
    const QJsonObject extra = services.last().toObject();
    QCOMPARE(extra.value(QStringLiteral("id")).toString(), id);
    QCOMPARE(extra.value(QStringLiteral("name")).toString(), QStringLiteral("extra"));
    QCOMPARE(extra.value(QStringLiteral("bin")).toString(), command.first());
    // argv is the exact list without the program itself. args beside it is the same joined with
    // single blanks, where the borders between arguments can no longer be seen.
    QCOMPARE(extra.value(QStringLiteral("argv")).toVariant().toStringList(), command.mid(1));
    QCOMPARE(extra.value(QStringLiteral("args")).toString(), command.mid(1).join(QLatin1Char(' ')));
    QCOMPARE(extra.value(QStringLiteral("autostart")).toBool(), true);
    QCOMPARE(extra.value(QStringLiteral("env")).toObject(), (QJsonObject { { "GREETING", "hi there" } }));
    QCOMPARE(extra.value(QStringLiteral("stopTimeout")).toInt(), 500);

    // Only what is named changes; the environment's values, which the API never shows, stay.
    const Run disabled = ctl({ "disable", "extra" });
    QCOMPARE(disabled.exitCode, 0);
    QCOMPARE(disabled.out, QByteArray("extra: autostart off\n"));
    const Run edited = ctl({ "edit", "extra", "--set", "stopTimeout=700", "--set", "workdir=/tmp" });
    QVERIFY2(edited.exitCode == 0, edited.err.constData());
    QCOMPARE(edited.out, QByteArray("extra: edited\n"));
    QJsonObject changed = QJsonDocument::fromJson(readFile(m_app.path(QStringLiteral("etc/service.conf"))))
                              .object()
                              .value(QStringLiteral("service"))
                              .toArray()
                              .last()
                              .toObject();
    QCOMPARE(changed.value(QStringLiteral("autostart")).toBool(), false);
    // toInt() gives 0 for a JSON string, so 700 also proves that the text after "=" was stored as
    // a number.
    QCOMPARE(changed.value(QStringLiteral("stopTimeout")).toInt(), 700);
    QCOMPARE(changed.value(QStringLiteral("workdir")).toString(), QStringLiteral("/tmp"));
    QCOMPARE(changed.value(QStringLiteral("env")).toObject(), (QJsonObject { { "GREETING", "hi there" } }));
    QCOMPARE(changed.value(QStringLiteral("argv")).toVariant().toStringList(), command.mid(1));
    // A value of the wrong type is refused with the name of the field and exit code 1.
    const Run wrong = ctl({ "edit", "extra", "--set", "autostart=maybe" });
    QCOMPARE(wrong.exitCode, 1);
    QVERIFY2(wrong.err.contains("\"autostart\" must be true or false"), wrong.err.constData());

    QCOMPARE(ctl({ "start", "extra" }).exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(isAlive(readPid(pidPath)), 20000);
    // Read while the service runs: removing a running service must also end its process, and that
    // is checked by this pid.
    const qint64 pid = readPid(pidPath);
    const Run removed = ctl({ "remove", "extra" });
    QCOMPARE(removed.exitCode, 0);
    QCOMPARE(removed.out, QByteArray("extra: removed\n"));
    QTRY_VERIFY_WITH_TIMEOUT(!isAlive(pid), 20000);
    QCOMPARE(readFile(m_app.path(QStringLiteral("etc/service.conf"))), before);
    // The name is unknown by now, so a second removal fails.
    QCOMPARE(ctl({ "remove", "extra" }).exitCode, 1);
}

// Reads the file again on each call, so it shows what is stored now. A missing or unreadable file
// gives an empty array rather than an error, and the comparison that follows then fails.
QJsonArray TestHeadlessE2E::storedServices() const
{
    return QJsonDocument::fromJson(readFile(m_app.path(QStringLiteral("etc/service.conf"))))
        .object()
        .value(QStringLiteral("service"))
        .toArray();
}

// Dependencies named as the other commands name services, the stop signal checked before anything is sent, and
// readiness, a dependency waited for and an unhealthy run in the status.
void TestHeadlessE2E::dependenciesAndHealthWithCtl()
{
    const QByteArray before = readFile(m_app.path(QStringLiteral("etc/service.conf")));
    // Builds a command that stays until it is stopped and writes its pid to a file named after the
    // service: "front" gives front.pid.
    const auto sleeper = [this](const char* name) {
        return QStringList { QStringLiteral(TENDWELL_CHILD_PATH), "--pid-file",
                             m_app.path(QString::fromLatin1(name) + QStringLiteral(".pid")), "--sleep", "-1" };
    };
    // A misspelt dependency is refused, and the error has to name the service that comes close to
    // it.
    const Run nearMiss = ctl(QStringList { "add", "front", "--depends-on", "tikcer", "--" } + sleeper("front"));
    QCOMPARE(nearMiss.exitCode, 1);
    QVERIFY2(nearMiss.err.contains("ticker"), nearMiss.err.constData());
    // Exit code 2, as for a wrong command line, where the unknown dependency above gave 1. The
    // file comparison below covers both refusals.
    const Run badSignal = ctl(QStringList { "add", "front", "--stop-signal", "SIGSTOP", "--" } + sleeper("front"));
    QCOMPARE(badSignal.exitCode, 2);
    QCOMPARE(readFile(m_app.path(QStringLiteral("etc/service.conf"))), before);

    const Run gate = ctl(QStringList { "add", "gate", "--stop-signal", "int", "--" } + sleeper("gate"));
    QVERIFY2(gate.exitCode == 0, gate.err.constData());
    const QString gateId = QString::fromUtf8(gate.out.trimmed());
    // The child never prints this line, so gate stays in "starting" for as long as the probe
    // stands. That holds front in its waiting state long enough to be looked at.
    const Run notReady = ctl({ "edit", "gate", "--set", R"(ready={"logLine": "never printed"})" });
    QVERIFY2(notReady.exitCode == 0, notReady.err.constData());
    const Run front = ctl(QStringList { "add", "front", "--depends-on", "gate", "--depends-on", "TICKER", "--" }
                          + sleeper("front"));
    QVERIFY2(front.exitCode == 0, front.err.constData());
    // New services go to the end: front is last and gate the one before it. The signal given as
    // "int" is stored under its full name.
    QCOMPARE(storedServices().at(storedServices().size() - 2).toObject().value(QStringLiteral("stopSignal")),
             QJsonValue(QStringLiteral("SIGINT")));
    // Names are resolved to ids without regard to case, and the order of the options is kept:
    // gate, then TICKER.
    QCOMPARE(storedServices().last().toObject().value(QStringLiteral("dependsOn")).toVariant().toStringList(),
             (QStringList { gateId, kTickerId }));

    // Only front is started by command; gate's living pid below shows that a dependency is started
    // along with it.
    QCOMPARE(ctl({ "start", "front" }).exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(isAlive(readPid(m_app.path(QStringLiteral("gate.pid")))), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(ctl({ "status", "front" }).out.contains("  waiting for gate "), 20000);
    const QByteArray both = ctl({ "status", "gate", "front" }).out;
    QVERIFY2(both.split('\n').at(1).contains("  starting "), both.constData());
    // The pid file would be there if front had run even for a moment, so its absence proves that
    // front really waited.
    QVERIFY(!QFile::exists(m_app.path(QStringLiteral("front.pid"))));

    // The same two services in the other order, as a list with a comma, a blank and a capital: the
    // stored ids must follow the new order.
    const Run byName = ctl({ "edit", "front", "--set", "dependsOn=Ticker, gate" });
    QVERIFY2(byName.exitCode == 0, byName.err.constData());
    QCOMPARE(storedServices().last().toObject().value(QStringLiteral("dependsOn")).toVariant().toStringList(),
             (QStringList { kTickerId, gateId }));
    const Run unknown = ctl({ "edit", "front", "--set", "dependsOn=ticker,nobody" });
    QCOMPARE(unknown.exitCode, 1);
    QVERIFY2(unknown.err.contains("nobody"), unknown.err.constData());

    // A new run takes the file's probe of the moment.
    QVERIFY(ctl({ "edit", "gate", "--set", R"(ready={"delayMs": 1})" }).exitCode == 0);
    QCOMPARE(ctl({ "restart", "gate" }).exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(ctl({ "status", "gate" }).out.contains("  running (ready) "), 20000);
    // The restart of a dependency stops its dependents first; started again, front runs at once.
    QCOMPARE(ctl({ "start", "front" }).exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(isAlive(readPid(m_app.path(QStringLiteral("front.pid")))), 20000);

    const Run sick = ctl(QStringList { "add", "sick", "--" } + sleeper("sick"));
    QVERIFY2(sick.exitCode == 0, sick.err.constData());
    // /bin/false fails each time, so the second probe, about 100 ms after the first, makes the
    // service unhealthy. Without a restart it stays in that state, and the status can show it.
    const Run check = ctl({ "edit", "sick", "--set",
                            R"(health={"exec": ["/bin/false"], "intervalMs": 100, "failures": 2, )"
                            R"("restartOnUnhealthy": false})" });
    QVERIFY2(check.exitCode == 0, check.err.constData());
    QCOMPARE(ctl({ "start", "sick" }).exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(ctl({ "status", "sick" }).out.contains("  running (unhealthy) "), 20000);
    const QList<QByteArray> lines = ctl({ "status", "sick" }).out.split('\n');
    QVERIFY2(QRegularExpression(
                 QStringLiteral("^sick: health last probed \\d{4}-\\d\\d-\\d\\dT[0-9:.]+Z, failed.*; \\d+ failed in "
                                "a row; unhealthy$"))
                 .match(QString::fromUtf8(lines.value(2)))
                 .hasMatch(),
             lines.value(2).constData());

    // front goes before gate, on which it depends. With all three removed, the file must be back
    // to its earlier bytes.
    for (const char* name : { "front", "gate", "sick" })
        QCOMPARE(ctl({ "remove", name }).exitCode, 0);
    QCOMPARE(readFile(m_app.path(QStringLiteral("etc/service.conf"))), before);
}

void TestHeadlessE2E::terminationEndsEveryService()
{
    // Both pids are taken while the services run, since they are checked after the program has
    // ended.
    const qint64 ticker = readPid(m_app.path(QStringLiteral("ticker.pid")));
    const qint64 added = readPid(m_app.path(QStringLiteral("added.pid")));
    QVERIFY(signalTendwell(SIGTERM));
    QVERIFY(m_tendwell.waitForFinished(20000));
    // A normal end with code 0 means that the program handled SIGTERM itself; killed by the
    // signal, it would count as a crash.
    QCOMPARE(m_tendwell.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_tendwell.exitCode(), 0);
    // No waiting here: the services have to be gone before the program ends, not some time after
    // it.
    QVERIFY(!isAlive(ticker));
    QVERIFY(!isAlive(added));
    // One exit line for the single run of ticker through all the tests, already in the file when
    // the program has ended.
    QCOMPARE(journalCount(QStringLiteral("ticker: 程序退出")), 1);
}

// HOME unset and an account that has none: a clear error, and no folder made at the root.
void TestHeadlessE2E::accountWithoutHomeIsRefused()
{
    // Only root can switch to another account, and 64999 must have no entry, since an entry could
    // supply a home folder.
    if (::geteuid() != 0 || ::getpwuid(64999))
        QSKIP("needs root, to run the program as an account that does not exist");
    // The checks at the end could not tell a folder that was there before from one the program
    // made.
    if (QFileInfo::exists(QStringLiteral("/.config/Tendwell")) || QFileInfo::exists(QStringLiteral("/Tendwell")))
        QSKIP("this machine has a Tendwell folder at the root already");
    // No etc/ beside the program: the per-user layout, which needs a home.
    QTemporaryDir bare;
    QVERIFY(QFile::copy(m_app.program(), bare.filePath(QStringLiteral("tendwell"))));
    // QTemporaryDir makes its folder for the owner alone; the other account has to enter it to run
    // the copy.
    QVERIFY(::chmod(QFile::encodeName(bare.path()).constData(), 0755) == 0);
    QProcessEnvironment env = noDisplay();
    // The two XDG variables name folders of their own, so with either left set the program could
    // find a place without a home.
    for (const char* name : { "HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME" })
        env.remove(QString::fromLatin1(name));
    // setpriv switches the account and then becomes the program, so the exit code and the error
    // text are the program's own. Root's additional groups are dropped as well.
    const Run run = runToEnd(QStringLiteral("setpriv"),
                             { "--reuid=64999", "--regid=64999", "--clear-groups", "--",
                               bare.filePath(QStringLiteral("tendwell")), "--headless" },
                             env);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.startsWith("Tendwell: no home folder"), run.err.constData());
    // With an empty home, a path such as home + "/.config/Tendwell" would begin at the root; these
    // are the places where such a folder would turn up.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/.config/Tendwell")));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/Tendwell")));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/.local/state/Tendwell")));
}

int main(int argc, char* argv[])
{
    return E2e::main<TestHeadlessE2E>(argc, argv);
}

#include "tst_headless_e2e.moc"
