// tendwell-ctl against the real program with a real token: the table and the JSON of the services, a real child
// started, restarted and stopped, the last lines and the stream of a service that prints, the metrics, the refusals,
// and exit code 3 before the program runs and after it ends.
#include "E2eSupport.h"
#include "TerminalText.h"
#include "support/FileContent.h"
#include "support/Processes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <csignal>
#include <unistd.h>

namespace
{

const QString kCtl = QStringLiteral(TENDWELL_CTL);
const QString kPasswd = QStringLiteral(TENDWELL_PASSWD);
// The ids go into service.conf and also name services on the command line, which is the one way to
// tell the two called twin apart.
const QString kTickerId = QStringLiteral("{aaaaaaaa-0000-4000-8000-000000000001}");
const QString kIdleId = QStringLiteral("{aaaaaaaa-0000-4000-8000-000000000002}");
const QString kChineseId = QStringLiteral("{aaaaaaaa-0000-4000-8000-000000000003}");
const QString kTwin1Id = QStringLiteral("{aaaaaaaa-0000-4000-8000-000000000004}");
const QString kTwin2Id = QStringLiteral("{aaaaaaaa-0000-4000-8000-000000000005}");
// The sleeps alone add up to 1500 x 100 ms, or 150 seconds.
constexpr int kTicks = 1500; // one each 100 ms: the ticker outlasts the test
// Anchored at both ends, so a line that also carries a service name does not match;
// logsFollowsSeveral() removes the name first. The capture is the tick number: 42 from a line
// ending in "tick 42".
const QRegularExpression kTickLine(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} tick (\\d+)$"));

// An exitCode of -1 stands for a run that gave none, because it timed out or crashed.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Builds one entry of the "service" array. Autorestart is off in each, so the tests' own commands
// decide what runs after the start; autostart is the caller's choice.
QJsonObject service(const QString& id, const QString& name, const QString& args, bool autostart)
{
    return { { "id", id },          { "name", name },           { "bin", TENDWELL_CHILD_PATH }, { "args", args },
             { "encode", "UTF-8" }, { "autostart", autostart }, { "autorestart", false } };
}

// The tick numbers of the lines, which must all be ticks.
QList<int> ticksOf(const QList<QByteArray>& lines)
{
    QList<int> ticks;
    for (const QByteArray& line : lines) {
        const QRegularExpressionMatch match = kTickLine.match(QString::fromUtf8(line));
        // -1 marks a line that is not a tick, and consecutive() rejects anything below 1, so a
        // stray line fails the test instead of being dropped.
        ticks << (match.hasMatch() ? match.captured(1).toInt() : -1);
    }
    return ticks;
}

// 7, 8, 9 passes; 7, 9 (one lost) and 7, 7 (one repeated) fail. An empty list passes, so callers
// check the number of lines as well.
bool consecutive(const QList<int>& ticks)
{
    for (int i = 0; i < ticks.size(); ++i) {
        if (ticks[i] < 1 || (i > 0 && ticks[i] != ticks[i - 1] + 1))
            return false;
    }
    return true;
}

} // namespace

// QtTest runs the slots in the order declared here, and they share one running program. refusals()
// expects idle to be stopped, so a slot that starts idle must stop it again, and
// nothingAnswersOnceItEnds() has to stay last because it ends the program.
class TestCtlE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void statusTable();
    void statusJson();
    void refusals_data();
    void refusals();
    void startAndStopARealChild();
    void restartGivesANewProcess();
    void severalAtOnce();
    void tailLastLines();
    void tailFollows();
    void logsFollowsSeveral();
    void metrics();
    void nothingAnswersOnceItEnds();

private:
    Run ctl(const QStringList& arguments, const QString& token = QString());
    QString field(const QString& name, int column);

    // Declared before m_tendwell and therefore destroyed after it: the process is gone before its
    // folder is removed.
    E2e::AppFolder m_app;
    QProcess m_tendwell;
    QString m_token;
};

// Runs tendwell-ctl to its end and collects its output, so it suits commands that finish; the
// tests that follow a stream start their own QProcess. A null token means the real one, while an
// empty but non-null token is passed on as empty.
Run TestCtlE2E::ctl(const QStringList& arguments, const QString& token)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("TENDWELL_ADDRESS"));
    environment.insert(QStringLiteral("TENDWELL_TOKEN"), token.isNull() ? m_token : token);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(kCtl, arguments);
    Run run;
    // After 30 seconds the process is killed and the untouched Run goes back, whose exitCode of -1
    // matches no expected code.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// One cell of the status table: the row whose name is given, its column counted from 0 (names hold no blanks here).
QString TestCtlE2E::field(const QString& name, int column)
{
    // Each call fetches a fresh table, which is what lets the QTRY macros poll this method.
    const Run run = ctl({ "status" });
    for (const QString& line : QString::fromUtf8(run.out).split('\n')) {
        const QStringList cells = line.split(' ', Qt::SkipEmptyParts);
        // The cell count keeps out lines that are not full rows, and makes columns 0 to 8 valid.
        // The first row of that name wins, so for twin this finds only the first of the two; no
        // row gives a null string.
        if (cells.size() == 9 && cells[0] == name)
            return cells[column];
    }
    return QString();
}

void TestCtlE2E::initTestCase()
{
    // Writes one output and one pause per tick into the child's arguments. The doubled backslashes
    // leave \s and \n for the child to turn into a blank and a newline, so that the text stays one
    // argument.
    QString ticks;
    for (int tick = 1; tick <= kTicks; ++tick)
        ticks += QStringLiteral("--out tick\\s%1\\n --sleep 100 ").arg(tick);
    // The order is relied on: statusTable() expects the rows in it, and statusJson() looks up idle
    // at index 1 and 示例服务 at index 2. The pid files let the tests compare what the table says with
    // the real process.
    const QJsonArray services {
        service(kTickerId, QStringLiteral("ticker"), ticks.trimmed(), true),
        service(kIdleId, QStringLiteral("idle"),
                QStringLiteral("--pid-file %1 --sleep -1").arg(m_app.path(QStringLiteral("idle.pid"))), false),
        service(kChineseId, QStringLiteral("示例服务"),
                QStringLiteral("--pid-file %1 --sleep -1").arg(m_app.path(QStringLiteral("chinese.pid"))), true),
        service(kTwin1Id, QStringLiteral("twin"), QStringLiteral("--sleep -1"), false),
        service(kTwin2Id, QStringLiteral("twin"), QStringLiteral("--sleep -1"), false),
    };
    // Has to come before the password tool runs, because it creates the etc folder that
    // accounts.json is written to.
    QVERIFY(m_app.create(QJsonDocument(QJsonObject { { "service", services } }).toJson()));

    QProcess passwd;
    passwd.start(kPasswd,
                 { QStringLiteral("--file"), m_app.path(QStringLiteral("etc/accounts.json")), QStringLiteral("--token"),
                   QStringLiteral("e2e") });
    QVERIFY(passwd.waitForFinished(30000));
    QCOMPARE(passwd.exitCode(), 0);
    // The tool prints the new token on standard output; trimming removes the newline, which must
    // not become part of the token.
    m_token = QString::fromLatin1(passwd.readAllStandardOutput().trimmed());
    QVERIFY(!m_token.isEmpty());

    // Before the program runs: nothing answers.
    const Run before = ctl({ "status" });
    QCOMPARE(before.exitCode, 3);
    QVERIFY2(before.err.contains("nothing answers on 127.0.0.1:7799"), before.err.constData());

    // The program gets a platform that needs no display and a configuration folder inside the
    // temporary one, so it neither reads nor changes the user's own settings.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("CORVANE_LOG_LEVEL"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_app.path(QStringLiteral("config")));
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    // Options are joined by colons. The variable is extended only if it is already set, so a run
    // without it keeps its environment as it was.
    if (!asan.isEmpty())
        env.insert(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral(":fast_unwind_on_malloc=0"));
    m_tendwell.setProcessEnvironment(env);
    m_tendwell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_tendwell.setStandardOutputFile(m_app.path(QStringLiteral("stdout.log")));
    m_tendwell.start(m_app.program(), QStringList());
    QVERIFY(m_tendwell.waitForStarted(5000));
    // A started process is not yet a listening one, so status is asked again until it succeeds.
    // The pid file is then awaited because later slots read it without waiting.
    QTRY_COMPARE_WITH_TIMEOUT(ctl({ "status" }).exitCode, 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(readPid(m_app.path(QStringLiteral("chinese.pid"))) > 0, 20000);
}

void TestCtlE2E::cleanupTestCase()
{
    // Also covers a run in which a slot failed early. After nothingAnswersOnceItEnds() has passed,
    // the process is no longer running and there is nothing to do here.
    if (m_tendwell.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_tendwell.processId()), SIGTERM);
        if (!m_tendwell.waitForFinished(20000))
            m_tendwell.kill();
    }
}

void TestCtlE2E::statusTable()
{
    // Column 3 is the pid. The child writes its file on its own, so the table may lag behind it
    // and is polled until the two agree.
    QTRY_COMPARE_WITH_TIMEOUT(field(QStringLiteral("示例服务"), 3),
                              QString::number(readPid(m_app.path(QStringLiteral("chinese.pid")))), 10000);
    const Run run = ctl({ "status" });
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    const QStringList lines = QString::fromUtf8(run.out).split('\n', Qt::SkipEmptyParts);
    // The header and five services.
    QCOMPARE(lines.size(), 6);
    QVERIFY2(lines[0].startsWith(QStringLiteral("NAME ")) && lines[0].endsWith(QStringLiteral("MEM")),
             qPrintable(lines[0]));
    const QStringList names { "ticker", "idle", "示例服务", "twin", "twin" };
    const QStringList ids { kTickerId, kIdleId, kChineseId, kTwin1Id, kTwin2Id };
    // In the file's order; the ids start at one terminal column in every row, the Chinese one's too.
    const std::size_t idColumn = std::size_t(lines[0].indexOf(QStringLiteral("ID")));
    for (int row = 0; row < names.size(); ++row) {
        const QString& line = lines[row + 1];
        QVERIFY2(line.startsWith(names[row] + ' '), qPrintable(line));
        const int at = line.indexOf(ids[row]);
        QVERIFY2(at > 0, qPrintable(line));
        // Compares terminal columns, not characters: 示例服务 is four characters but eight columns
        // wide, so a plain index would differ from the header's even in a well-aligned table.
        QCOMPARE(TerminalText::displayWidth(line.left(at).toStdString()), idColumn);
    }
    QCOMPARE(field(QStringLiteral("ticker"), 2), QStringLiteral("running"));
    QCOMPARE(field(QStringLiteral("idle"), 2), QStringLiteral("stopped"));
    // A stopped service has no pid, and the dash keeps its row at nine cells, which field()
    // depends on.
    QCOMPARE(field(QStringLiteral("idle"), 3), QStringLiteral("-"));
    // Processor and memory as sampled, or a dash until they are.
    const QString cpu = field(QStringLiteral("示例服务"), 7);
    // Accepts "-" or one decimal, such as "0.5%".
    QVERIFY2(QRegularExpression(QStringLiteral("^(-|\\d+\\.\\d%)$")).match(cpu).hasMatch(), qPrintable(cpu));
    const QString memory = field(QStringLiteral("示例服务"), 8);
    // Accepts "-", whole bytes such as "512B", or one decimal with a unit, such as "1.5M".
    QVERIFY2(QRegularExpression(QStringLiteral("^(-|\\d+B|\\d+\\.\\d[KMG])$")).match(memory).hasMatch(),
             qPrintable(memory));
}

void TestCtlE2E::statusJson()
{
    const Run run = ctl({ "status", "--json" });
    QCOMPARE(run.exitCode, 0);
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(run.out, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonArray services = document.object().value(QStringLiteral("services")).toArray();
    QCOMPARE(services.size(), 5);
    QCOMPARE(services[2].toObject().value(QStringLiteral("id")).toString(), kChineseId);
    QCOMPARE(services[2].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("示例服务"));
    // JSON numbers arrive as doubles, which hold a pid exactly; the cast makes both sides qint64
    // for QCOMPARE.
    QCOMPARE(qint64(services[2].toObject().value(QStringLiteral("pid")).toDouble()),
             readPid(m_app.path(QStringLiteral("chinese.pid"))));
    // The key must be there with a null value: a missing key would read as undefined, for which
    // isNull() is false.
    QVERIFY(services[1].toObject().value(QStringLiteral("pid")).isNull());
}

// The rows separate two exit codes: 1 when the token is refused or no service has the name, 2 when
// there is no token or the name fits more than one service.
void TestCtlE2E::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("token"); // null: the real one
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("err"); // parts of standard error

    QTest::newRow("a wrong token") << QStringList { "status" } << QString(64, '0') << 1
                                   << QStringList { "the token was refused (401" };
    QTest::newRow("a wrong token, metrics")
        << QStringList { "metrics" } << QString(64, '0') << 1 << QStringList { "the token was refused (401" };
    // The token here is empty but not null, so ctl() passes it on instead of putting in the real
    // one.
    QTest::newRow("no token") << QStringList { "status" } << "" << 2 << QStringList { "no token" };
    // The message has to list both candidates with their ids, since the id is what the user needs
    // to choose one.
    QTest::newRow("a name two services have")
        << QStringList { "start", "twin" } << QString() << 2
        << QStringList { "\"twin\" matches 2 services", QStringLiteral("  twin  ") + kTwin1Id,
                         QStringLiteral("  twin  ") + kTwin2Id };
    QTest::newRow("no such service") << QStringList { "stop", "nosuch" } << QString() << 1
                                     << QStringList { "no service is named \"nosuch\"" };
    QTest::newRow("tail of no such service")
        << QStringList { "tail", "nosuch" } << QString() << 1 << QStringList { "no service is named \"nosuch\"" };
}

void TestCtlE2E::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, token);
    QFETCH(int, exitCode);
    QFETCH(QStringList, err);
    const Run run = ctl(arguments, token);
    // QVERIFY2 rather than QCOMPARE, so that a failure shows what the command wrote to standard
    // error.
    QVERIFY2(run.exitCode == exitCode, run.err.constData());
    // A refusal goes to standard error alone, so a script reading standard output gets nothing to
    // misread.
    QCOMPARE(run.out, QByteArray());
    for (const QString& part : err)
        QVERIFY2(QString::fromUtf8(run.err).contains(part), run.err.constData());
    // Nothing was started by a refused start.
    QCOMPARE(field(QStringLiteral("idle"), 2), QStringLiteral("stopped"));
}

void TestCtlE2E::startAndStopARealChild()
{
    const QString pidFile = m_app.path(QStringLiteral("idle.pid"));
    // Removes what an earlier run of the child left, so that a pid found below can only come from
    // this start.
    QFile::remove(pidFile);
    const Run start = ctl({ "start", "idle" });
    QVERIFY2(start.exitCode == 0, start.err.constData());
    QTRY_VERIFY_WITH_TIMEOUT(readPid(pidFile) > 0, 10000);
    const qint64 pid = readPid(pidFile);
    QVERIFY(isAlive(pid));
    // Once the row shows the new pid its state is checked without waiting, so the two must change
    // together.
    QTRY_COMPARE_WITH_TIMEOUT(field(QStringLiteral("idle"), 3), QString::number(pid), 10000);
    QCOMPARE(field(QStringLiteral("idle"), 2), QStringLiteral("running"));

    // By its id without braces.
    const Run stop = ctl({ "stop", kIdleId.mid(1, 36) });
    // mid(1, 36) cut the braces off the 38-character id.
    QVERIFY2(stop.exitCode == 0, stop.err.constData());
    // The real process is checked before the table, so a row that says stopped while the child
    // lives on cannot pass.
    QTRY_VERIFY_WITH_TIMEOUT(!isAlive(pid), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(field(QStringLiteral("idle"), 2), QStringLiteral("stopped"), 10000);
}

void TestCtlE2E::restartGivesANewProcess()
{
    const QString pidFile = m_app.path(QStringLiteral("chinese.pid"));
    // The old pid is the reference: the restart counts only when the file holds a different one.
    const qint64 before = readPid(pidFile);
    QVERIFY(before > 0);
    const Run restart = ctl({ "restart", kChineseId });
    QVERIFY2(restart.exitCode == 0, restart.err.constData());
    // Both halves are needed: a file without a usable pid also differs from the old value, and the
    // second half rejects it.
    QTRY_VERIFY_WITH_TIMEOUT(readPid(pidFile) != before && readPid(pidFile) > 0, 15000);
    // The old process must be gone too, or the restart would have left two children running.
    QTRY_VERIFY_WITH_TIMEOUT(!isAlive(before), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(field(QStringLiteral("示例服务"), 3), QString::number(readPid(pidFile)), 10000);
}

// Two real children started and stopped by one command, one named in another case, each said; then the table of the
// two alone.
void TestCtlE2E::severalAtOnce()
{
    // twin is given by its id because the name alone would be refused as ambiguous.
    const Run start = ctl({ "start", "IDLE", kTwin1Id });
    QVERIFY2(start.exitCode == 0, start.err.constData());
    QCOMPARE(start.out, QByteArray("idle: started\ntwin: started\n"));
    QTRY_COMPARE_WITH_TIMEOUT(field(QStringLiteral("idle"), 2), QStringLiteral("running"), 10000);
    // Asked for in the reverse of the file's order: the rows must follow the arguments, twin first
    // and then idle.
    const Run status = ctl({ "status", kTwin1Id, "idle" });
    QCOMPARE(status.exitCode, 0);
    const QStringList lines = QString::fromUtf8(status.out).split('\n', Qt::SkipEmptyParts);
    // The header and the two rows asked for.
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[1].startsWith(QStringLiteral("twin ")) && lines[1].contains(kTwin1Id), qPrintable(lines[1]));
    QVERIFY2(lines[2].startsWith(QStringLiteral("idle ")) && lines[2].contains(QStringLiteral("running")),
             qPrintable(lines[2]));

    // A near miss among them: nothing stopped.
    const Run refused = ctl({ "stop", "idle", "twni" });
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains("no service is named \"twni\" or has that id; did you mean \"twin\"?"),
             refused.err.constData());
    QCOMPARE(refused.out, QByteArray());
    // idle was named before the misspelt name and still runs, so the names are all resolved before
    // anything is stopped.
    QCOMPARE(field(QStringLiteral("idle"), 2), QStringLiteral("running"));

    const Run stop = ctl({ "stop", "idle", kTwin1Id });
    QVERIFY2(stop.exitCode == 0, stop.err.constData());
    // One line for each service, in the order of the arguments and with the service's name, even
    // where an id was given.
    QCOMPARE(stop.out, QByteArray("idle: stopped\ntwin: stopped\n"));
    QTRY_COMPARE_WITH_TIMEOUT(field(QStringLiteral("idle"), 2), QStringLiteral("stopped"), 10000);
}

void TestCtlE2E::tailLastLines()
{
    // Waits until the ticker has printed at least five lines; the request for three below then
    // cannot come up short.
    QTRY_VERIFY_WITH_TIMEOUT(ctl({ "tail", "-n", "5", "ticker" }).out.count('\n') == 5, 15000);
    const Run run = ctl({ "tail", "-n", "3", "ticker" });
    QCOMPARE(run.exitCode, 0);
    // Trimming drops the final newline, which would otherwise add an empty fourth element.
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY2(consecutive(ticksOf(lines)), run.out.constData());
}

void TestCtlE2E::tailFollows()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // ctl() waits for the command to end, which a followed stream does not do, so the process is
    // started here with the same token.
    environment.insert(QStringLiteral("TENDWELL_TOKEN"), m_token);
    QProcess follow;
    follow.setProcessEnvironment(environment);
    follow.start(kCtl, { "tail", "-f", "-n", "4", "ticker" });
    QVERIFY(follow.waitForStarted());
    // The last lines and then the new ones, each tick once and none left out between the two.
    QByteArray out;
    // Each evaluation appends what has arrived since the last one, so polling loses nothing.
    // Twenty lines are the 4 old ones and at least 16 new ones, about 1.6 seconds of ticks.
    QTRY_VERIFY_WITH_TIMEOUT((out += follow.readAllStandardOutput()).count('\n') >= 20, 20000);
    // Following must go on until it is stopped; a command that printed its lines and quit would
    // fail here.
    QCOMPARE(follow.state(), QProcess::Running);
    follow.terminate();
    QVERIFY(follow.waitForFinished(5000));
    out += follow.readAllStandardOutput();
    // Cuts at the last newline, because the process may have been stopped in the middle of a line
    // and half a tick would break the sequence.
    const QList<QByteArray> lines = out.left(out.lastIndexOf('\n')).split('\n');
    QVERIFY2(consecutive(ticksOf(lines)), out.constData());
    // Still following: the ticks went on while it ran.
    const QList<int> ticks = ticksOf(lines);
    // Twenty consecutive ticks span 19, as from 5 to 24.
    QVERIFY(ticks.last() - ticks.first() >= 19);
}

// Every named service's stream followed at once: the ticker's lines after its name, each tick once, from the last
// lines into the stream.
void TestCtlE2E::logsFollowsSeveral()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TENDWELL_TOKEN"), m_token);
    QProcess follow;
    follow.setProcessEnvironment(environment);
    follow.start(kCtl, { "logs", "-f", "-n", "4", "ticker", "示例服务" });
    QVERIFY(follow.waitForStarted());
    QByteArray out;
    // Three blanks follow ticker: two pad its six columns to eight, and one separates the name
    // from the text.
    QTRY_VERIFY_WITH_TIMEOUT((out += follow.readAllStandardOutput()).count("ticker   tick") >= 15, 20000);
    QCOMPARE(follow.state(), QProcess::Running);
    follow.terminate();
    QVERIFY(follow.waitForFinished(5000));
    // Collects the ticker's lines with the name taken out, which leaves the time and "tick N", the
    // form kTickLine matches. Lines of the other service are passed over.
    QList<QByteArray> ticks;
    for (const QByteArray& line : out.split('\n')) {
        // The names are padded to the widest: 示例服务 takes eight columns, ticker six.
        if (line.contains(" ticker   tick "))
            ticks << QByteArray(line).replace(" ticker   ", " ");
    }
    // Needed next to consecutive(), which would accept an empty list if no line had matched.
    QVERIFY2(ticks.size() >= 15, out.constData());
    QVERIFY2(consecutive(ticksOf(ticks)), out.constData());
}

// Looks for the type line and at least one sample with labels. The Prometheus text format requires
// the last line to end in a newline, hence the last check.
void TestCtlE2E::metrics()
{
    const Run run = ctl({ "metrics" });
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("# TYPE tendwell_service_up "), run.out.constData());
    QVERIFY2(run.out.contains("tendwell_service_up{"), run.out.constData());
    QVERIFY(run.out.endsWith('\n'));
}

void TestCtlE2E::nothingAnswersOnceItEnds()
{
    ::kill(pid_t(m_tendwell.processId()), SIGTERM);
    // The program must end by itself within 20 seconds of SIGTERM, with exit code 0 and not by a
    // crash.
    QVERIFY(m_tendwell.waitForFinished(20000));
    // Also after a stream was followed and closed: the runners must not keep what the closed client held.
    QCOMPARE(m_tendwell.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_tendwell.exitCode(), 0);
    const Run run = ctl({ "status" });
    // The same code as before the program was started, so 3 means that nothing answers, whether
    // the program has not begun or has already ended.
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.out, QByteArray());
}

int main(int argc, char* argv[])
{
    // E2e::main() takes the place of QtTest's own main macros, because the namespace must be set
    // up before QCoreApplication exists, and a child started with --probe must answer without
    // running tests.
    return E2e::main<TestCtlE2E>(argc, argv);
}

#include "tst_ctl_e2e.moc"
