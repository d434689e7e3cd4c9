// The optional members of a service's element, through ConfigFile as the program reads and writes them.
#include "ConfigFile.h"
#include "SettingsMembers.h"
#include "support/FileContent.h"
#include "support/LogCapture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{

// The same id is spelled out again inside the JSON text of element(). The two have to change
// together, or the id checks after loading fail.
const QString kId = QStringLiteral("{a}");

// Builds a whole config file holding one service. The argument is raw JSON text of further members
// without outer braces, so a row can put malformed values next to the required ones: "daemon":
// true becomes the last member after "autorestart": true.
QByteArray element(const QByteArray& members)
{
    // The raw string runs over a line break. JSON takes that break and the indentation as blank
    // space, so they have no effect on the values.
    const QByteArray base = R"({"id": "{a}", "name": "A", "bin": "a", "args": "x y", "encode": "UTF-8",
        "autostart": false, "autorestart": true)";
    // The comma comes with the extra members, because a comma with nothing after it would make the
    // whole file invalid JSON.
    return "{\"service\": [" + base + (members.isEmpty() ? QByteArray() : ", " + members) + "}]}\n";
}

// Keeps absence apart from zero: a limit of 0 prints "0", a limit without a value prints "unset".
QString optionalText(const std::optional<int>& value)
{
    return value ? QString::number(*value) : QStringLiteral("unset");
}

// Prints just the fields that matter for the probe's kind, so a row states one short text. A
// status shows up for Http alone.
QString describeProbe(const ReadyProbe& probe)
{
    switch (probe.kind) {
    case ReadyProbe::Kind::Tcp:
        return QStringLiteral("tcp ") + probe.target;
    case ReadyProbe::Kind::Http:
        return QStringLiteral("http %1 %2").arg(probe.target).arg(probe.status);
    case ReadyProbe::Kind::LogLine:
        return QStringLiteral("line ") + probe.target;
    case ReadyProbe::Kind::Exec:
        // The bar between arguments makes an empty one visible: pg_isready, -h and an empty text
        // print as [pg_isready|-h|].
        return QStringLiteral("exec [") + probe.argv.join(QLatin1Char('|')) + QLatin1Char(']');
    // Leaves the switch for the return below it, which gives the function a result on every path.
    // With no default label, compilers that check enum switches can point out a kind added later.
    case ReadyProbe::Kind::Delay:
        break;
    }
    return QStringLiteral("delay %1").arg(probe.delayMs);
}

// One member of the settings as a table can state it.
QString describe(const ServiceSettings& settings, const QString& field)
{
    if (field == QLatin1String("workdir"))
        return settings.workdir;
    // Three states have to stay distinct: no argv at all is "unset", an argv without arguments is
    // "[]", and an argv with one empty argument would also be "[]", so rows use an empty argument
    // beside others.
    if (field == QLatin1String("argv"))
        return settings.argv ? QLatin1Char('[') + settings.argv->join(QLatin1Char('|')) + QLatin1Char(']')
                             : QStringLiteral("unset");
    // An entry without a value stands for a variable to be removed and prints as "HOME removed";
    // one with a value prints as "TOKEN=s3cret". The entries are listed in the map's own order,
    // which the expected text has to follow.
    if (field == QLatin1String("env")) {
        QStringList entries;
        for (auto it = settings.env.cbegin(); it != settings.env.cend(); ++it)
            entries.append(it.key() + (it.value() ? QLatin1Char('=') + *it.value() : QStringLiteral(" removed")));
        return entries.join(QLatin1Char(','));
    }
    if (field == QLatin1String("stopTimeout"))
        return QString::number(settings.stopTimeout);
    if (field == QLatin1String("restartDelay"))
        return QString::number(settings.restartDelay);
    // QString::number drops a needless fraction, so a factor of 1.0 is stated as "1" in the table
    // and 1.5 as "1.5".
    if (field == QLatin1String("restartBackoff"))
        return QString::number(settings.restartBackoff);
    if (field == QLatin1String("restartMaxDelay"))
        return optionalText(settings.restartMaxDelay);
    if (field == QLatin1String("restartResetAfter"))
        return optionalText(settings.restartResetAfter);
    if (field == QLatin1String("restartOn"))
        return settings.restartOn == ServiceSettings::RestartOn::Failure ? QStringLiteral("failure")
                                                                         : QStringLiteral("always");
    if (field == QLatin1String("giveUpAfter"))
        return optionalText(settings.giveUpAfter);
    if (field == QLatin1String("giveUpWindow"))
        return optionalText(settings.giveUpWindow);
    if (field == QLatin1String("logMaxBytes"))
        return optionalText(settings.logMaxBytes);
    if (field == QLatin1String("logKeep"))
        return optionalText(settings.logKeep);
    // An empty text in the settings means that no signal was chosen. It is given a word here so
    // that the row says what is meant.
    if (field == QLatin1String("stopSignal"))
        return settings.stopSignal.isEmpty() ? QStringLiteral("default") : settings.stopSignal;
    if (field == QLatin1String("daemon"))
        return settings.daemon ? QStringLiteral("true") : QStringLiteral("false");
    if (field == QLatin1String("pidFile"))
        return settings.pidFile;
    if (field == QLatin1String("ready"))
        return settings.ready ? describeProbe(*settings.ready) : QStringLiteral("unset");
    if (field == QLatin1String("health")) {
        // The check for a value has to come before the reference below, which dereferences the
        // optional.
        if (!settings.health)
            return QStringLiteral("unset");
        const HealthCheck& health = *settings.health;
        // The last placeholder is filled with nothing when no restart is wanted, so the text then
        // ends at "in a row". Both states of the flag are therefore visible in the comparison.
        return QStringLiteral("%1 every %2 within %3, %4 in a row%5")
            .arg(describeProbe(health.probe))
            .arg(health.intervalMs)
            .arg(health.timeoutMs)
            .arg(health.failures)
            .arg(health.restartOnUnhealthy ? QStringLiteral(", restarted") : QString());
    }
    // The table uses the key of the config file, which differs here from the name of the settings'
    // own member, readyTimeout.
    if (field == QLatin1String("readyTimeoutMs"))
        return QString::number(settings.readyTimeout);
    if (field == QLatin1String("dependsOn"))
        return QLatin1Char('[') + settings.dependsOn.join(QLatin1Char('|')) + QLatin1Char(']');
    // A misspelt field in a row ends here and fails the comparison. An empty text would not do,
    // since several rows expect one and would pass by mistake.
    return QStringLiteral("no such field");
}

} // namespace

// Each private slot is a test to Qt Test, except initTestCase(), init() and the functions ending
// in _data, which supply rows to the test they are named after. read() goes from file to settings,
// edit() from file through a change back to file, and everyMemberRoundTrips() from settings to
// file and back.
class TestServiceSettings : public QObject
{
    Q_OBJECT

private slots:
    // One capture serves the whole run, and init() empties it, so that the message counts in
    // read() cover a single row.
    void initTestCase() { m_log = std::make_unique<LogCapture>(); }
    void init();
    void read_data();
    void read();
    void edit_data();
    void edit();
    void everyMemberRoundTrips();

private:
    // Needs the directory made by init(). Within one row the path stays the same, so writing,
    // loading and editing all meet the same file.
    QString file() const { return m_dir->filePath(QStringLiteral("service.conf")); }
    ServiceInfo load(ConfigFile& config);

    // Held just to keep the capture alive: the tests reach it through its static functions and not
    // through this pointer.
    std::unique_ptr<LogCapture> m_log;
    // Replaced before each row. A QTemporaryDir removes its directory when it is destroyed, so the
    // last one goes with the test object.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test runs this before every data row, not once per test function, which is what keeps the
// rows independent of each other.
void TestServiceSettings::init()
{
    LogCapture::clear();
    // The new directory is made first, then the assignment destroys the old one with its files. No
    // config file of an earlier row can be read by a later one.
    m_dir = std::make_unique<QTemporaryDir>();
    // When this fails, Qt Test does not go on to run the test for that row, so file() is not used
    // with a directory that could not be made.
    QVERIFY(m_dir->isValid());
}

// Loads the row's file and hands out its one service. Failure has no separate signal: a failed
// load, or a table without exactly one entry, gives a default ServiceInfo, which the callers
// notice by comparing its id with kId.
ServiceInfo TestServiceSettings::load(ConfigFile& config)
{
    ServiceMap table;
    // The size is looked at after the load has filled the table, and it also guards first() below,
    // which needs an entry to return.
    if (!config.LoadConf(file(), table) || table.size() != 1)
        return {};
    return table.first();
}

// Each row gives the JSON put into the file, the field to look at, the text describe() should give
// for it, and whether a complaint is due in the log. A refused member is expected to read as if it
// were absent, with one message.
void TestServiceSettings::read_data()
{
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("logged");

    // Absence is no error: the default of 3000 applies and nothing is logged. The rows with a
    // refused stopTimeout expect the same 3000, but with a message.
    QTest::newRow("absent: today's defaults") << QByteArray() << "stopTimeout"
                                              << "3000" << false;
    QTest::newRow("workdir") << QByteArray(R"("workdir": "/srv/x")") << "workdir"
                             << "/srv/x" << false;
    QTest::newRow("workdir not a text") << QByteArray(R"("workdir": 5)") << "workdir"
                                        << "" << true;
    // The escape is valid JSON and decodes to a zero character inside the text. System calls end a
    // path at that character, so such a directory would be cut to "/srv"; the member is refused
    // instead.
    QTest::newRow("workdir with a NUL") << QByteArray(R"("workdir": "/srv\u0000x")") << "workdir"
                                        << "" << true;
    // Three arguments are expected: one with a blank, one with quotes around it and an empty one,
    // which shows as the bar before the closing bracket.
    QTest::newRow("argv keeps blanks, quotes and empty arguments")
        << QByteArray(R"("argv": ["a b", "\"q\"", ""])") << "argv"
        << "[a b|\"q\"|]" << false;
    QTest::newRow("argv empty: no argument at all") << QByteArray(R"("argv": [])") << "argv"
                                                    << "[]" << false;
    // One element of the wrong type costs the whole list. The result is "unset" and not "[a]", so
    // no program is started with part of its arguments.
    QTest::newRow("argv with a number") << QByteArray(R"("argv": ["a", 1])") << "argv"
                                        << "unset" << true;
    QTest::newRow("argv not an array") << QByteArray(R"("argv": "a b")") << "argv"
                                       << "unset" << true;
    // A JSON null asks for the variable's removal. HOME is expected first although the file names
    // TOKEN first, so the entries have to come in the order of their names.
    QTest::newRow("env sets and removes") << QByteArray(R"("env": {"TOKEN": "s3cret", "HOME": null})") << "env"
                                          << "HOME removed,TOKEN=s3cret" << false;
    // The valid TOKEN is dropped along with the bad N. Its value is the text that read() looks for
    // in the log, to see that a complaint about env does not quote the values.
    QTest::newRow("env with a value not a text") << QByteArray(R"("env": {"TOKEN": "s3cret", "N": 5})") << "env"
                                                 << "" << true;
    QTest::newRow("env with an empty name") << QByteArray(R"("env": {"": "s3cret"})") << "env"
                                            << "" << true;
    // The environment holds entries as NAME=VALUE, so a name with "=" in it could not be told
    // apart from a shorter name with a longer value.
    QTest::newRow("env with '=' in a name") << QByteArray(R"("env": {"A=B": "s3cret"})") << "env"
                                            << "" << true;
    QTest::newRow("env not an object") << QByteArray(R"("env": ["TOKEN=s3cret"])") << "env"
                                       << "" << true;
    QTest::newRow("stopTimeout 0") << QByteArray(R"("stopTimeout": 0)") << "stopTimeout"
                                   << "0" << false;
    // The parser takes a number with an exponent for a floating one. What counts is that its value
    // is whole: 2.5e3 is 2500 and accepted, while 2.5 in the next row is not.
    QTest::newRow("stopTimeout written with an exponent") << QByteArray(R"("stopTimeout": 2.5e3)") << "stopTimeout"
                                                          << "2500" << false;
    QTest::newRow("stopTimeout with a fraction") << QByteArray(R"("stopTimeout": 2.5)") << "stopTimeout"
                                                 << "3000" << true;
    QTest::newRow("stopTimeout negative") << QByteArray(R"("stopTimeout": -1)") << "stopTimeout"
                                          << "3000" << true;
    // 3000000000 is above 2147483647, the largest 32-bit int. It has to be refused before it is
    // narrowed, or it would turn into some other number.
    QTest::newRow("stopTimeout beyond an int") << QByteArray(R"("stopTimeout": 3000000000)") << "stopTimeout"
                                               << "3000" << true;
    QTest::newRow("stopTimeout as a text") << QByteArray(R"("stopTimeout": "500")") << "stopTimeout"
                                           << "3000" << true;
    QTest::newRow("restartDelay 0") << QByteArray(R"("restartDelay": 0)") << "restartDelay"
                                    << "0" << false;
    QTest::newRow("restartBackoff 1.5") << QByteArray(R"("restartBackoff": 1.5)") << "restartBackoff"
                                        << "1.5" << false;
    // 0.5 is refused, not raised to the nearest allowed factor: the expected 1 is the default, and
    // a message is due.
    QTest::newRow("restartBackoff below 1") << QByteArray(R"("restartBackoff": 0.5)") << "restartBackoff"
                                            << "1" << true;
    // For a limit, null is a silent way of saying that there is none. It reads like absence,
    // without a message.
    QTest::newRow("restartMaxDelay null") << QByteArray(R"("restartMaxDelay": null)") << "restartMaxDelay"
                                          << "unset" << false;
    QTest::newRow("restartMaxDelay") << QByteArray(R"("restartMaxDelay": 10000)") << "restartMaxDelay"
                                     << "10000" << false;
    QTest::newRow("restartResetAfter negative") << QByteArray(R"("restartResetAfter": -5)") << "restartResetAfter"
                                                << "unset" << true;
    QTest::newRow("restartOn failure") << QByteArray(R"("restartOn": "failure")") << "restartOn"
                                       << "failure" << false;
    // The words are matched with their case, so "Failure" is as unknown as "never" and the default
    // applies.
    QTest::newRow("restartOn in another case") << QByteArray(R"("restartOn": "Failure")") << "restartOn"
                                               << "always" << true;
    QTest::newRow("restartOn unknown") << QByteArray(R"("restartOn": "never")") << "restartOn"
                                       << "always" << true;
    QTest::newRow("giveUpAfter") << QByteArray(R"("giveUpAfter": 4)") << "giveUpAfter"
                                 << "4" << false;
    // Zero is refused here and for giveUpWindow, whereas stopTimeout, restartDelay and logMaxBytes
    // accept it. A shared check for these numbers has to keep the two lower bounds apart.
    QTest::newRow("giveUpAfter 0") << QByteArray(R"("giveUpAfter": 0)") << "giveUpAfter"
                                   << "unset" << true;
    QTest::newRow("giveUpWindow") << QByteArray(R"("giveUpWindow": 60000)") << "giveUpWindow"
                                  << "60000" << false;
    QTest::newRow("giveUpWindow 0") << QByteArray(R"("giveUpWindow": 0)") << "giveUpWindow"
                                    << "unset" << true;
    QTest::newRow("logMaxBytes absent: the common default") << QByteArray() << "logMaxBytes"
                                                            << "unset" << false;
    // Zero is a value of its own and must not be folded into "unset", which stands for the common
    // default.
    QTest::newRow("logMaxBytes 0: never rotated") << QByteArray(R"("logMaxBytes": 0)") << "logMaxBytes"
                                                  << "0" << false;
    QTest::newRow("logMaxBytes negative") << QByteArray(R"("logMaxBytes": -1)") << "logMaxBytes"
                                          << "unset" << true;
    QTest::newRow("logKeep") << QByteArray(R"("logKeep": 2)") << "logKeep"
                             << "2" << false;
    QTest::newRow("logKeep as a text") << QByteArray(R"("logKeep": "2")") << "logKeep"
                                       << "unset" << true;
    QTest::newRow("stopSignal absent") << QByteArray() << "stopSignal"
                                       << "default" << false;
    QTest::newRow("stopSignal SIGINT") << QByteArray(R"("stopSignal": "SIGINT")") << "stopSignal"
                                       << "SIGINT" << false;
    QTest::newRow("stopSignal SIGKILL") << QByteArray(R"("stopSignal": "SIGKILL")") << "stopSignal"
                                        << "SIGKILL" << false;
    QTest::newRow("stopSignal by its number") << QByteArray(R"("stopSignal": 2)") << "stopSignal"
                                              << "default" << true;
    QTest::newRow("stopSignal without its SIG") << QByteArray(R"("stopSignal": "INT")") << "stopSignal"
                                                << "default" << true;
    QTest::newRow("stopSignal in another case") << QByteArray(R"("stopSignal": "sigint")") << "stopSignal"
                                                << "default" << true;
    // The name is a valid one on Windows, but the names accepted depend on the system the program
    // runs on.
    QTest::newRow("stopSignal of another system") << QByteArray(R"("stopSignal": "WM_CLOSE")") << "stopSignal"
                                                  << "default" << true;
    QTest::newRow("daemon") << QByteArray(R"("daemon": true)") << "daemon"
                            << "true" << false;
    QTest::newRow("daemon as a text") << QByteArray(R"("daemon": "yes")") << "daemon"
                                      << "false" << true;
    QTest::newRow("pidFile") << QByteArray(R"("pidFile": "run/x.pid")") << "pidFile"
                             << "run/x.pid" << false;
    QTest::newRow("pidFile not a text") << QByteArray(R"("pidFile": 7)") << "pidFile"
                                        << "" << true;
    QTest::newRow("dependsOn absent: none") << QByteArray() << "dependsOn"
                                            << "[]" << false;
    QTest::newRow("dependsOn") << QByteArray(R"("dependsOn": ["{db}", "{cache}"])") << "dependsOn"
                               << "[{db}|{cache}]" << false;
    // The valid {db} is lost together with the empty id, so the list is taken whole or not at all.
    QTest::newRow("dependsOn with an empty id") << QByteArray(R"("dependsOn": ["{db}", ""])") << "dependsOn"
                                                << "[]" << true;
    QTest::newRow("dependsOn with a number") << QByteArray(R"("dependsOn": [1])") << "dependsOn"
                                             << "[]" << true;
    QTest::newRow("ready absent: ready once launched") << QByteArray() << "ready"
                                                       << "unset" << false;
    QTest::newRow("ready by tcp") << QByteArray(R"("ready": {"tcp": "127.0.0.1:5432"})") << "ready"
                                  << "tcp 127.0.0.1:5432" << false;
    // The brackets keep the colons of the address apart from the one before the port, and they
    // stay part of the stored target.
    QTest::newRow("ready by tcp, IPv6") << QByteArray(R"("ready": {"tcp": "[::1]:80"})") << "ready"
                                        << "tcp [::1]:80" << false;
    QTest::newRow("ready by tcp without a port") << QByteArray(R"("ready": {"tcp": "localhost"})") << "ready"
                                                 << "unset" << true;
    // 65535 is the highest TCP port, so this is the first number beyond the range.
    QTest::newRow("ready by tcp, port out of range") << QByteArray(R"("ready": {"tcp": "localhost:65536"})") << "ready"
                                                     << "unset" << true;
    // The raw string hands the parser two backslashes, which JSON decodes to one. The expected
    // value is an ordinary literal, where two backslashes also stand for one, so both sides are
    // the pattern \d+.
    QTest::newRow("ready by a line") << QByteArray(R"("ready": {"logLine": "listening on \\d+"})") << "ready"
                                     << "line listening on \\d+" << false;
    // The pattern is tried out while the file is read, so an unclosed group is reported then and
    // leaves no probe behind.
    QTest::newRow("ready by a line that is no pattern") << QByteArray(R"("ready": {"logLine": "(unclosed"})") << "ready"
                                                        << "unset" << true;
    QTest::newRow("ready after a delay") << QByteArray(R"("ready": {"delayMs": 1500})") << "ready"
                                         << "delay 1500" << false;
    // Each of the two would be valid alone. A probe must name exactly one kind, and none is
    // preferred over the other.
    QTest::newRow("ready with two probes") << QByteArray(R"("ready": {"delayMs": 1, "tcp": "a:1"})") << "ready"
                                           << "unset" << true;
    QTest::newRow("ready by an unknown probe") << QByteArray(R"("ready": {"smoke": "signal"})") << "ready"
                                               << "unset" << true;
    // The file gives no status, and 200 is filled in on reading. The edit rows rely on the same
    // default to leave it out on writing.
    QTest::newRow("ready by http, status by default")
        << QByteArray(R"("ready": {"http": "http://127.0.0.1:8080/up"})") << "ready"
        << "http http://127.0.0.1:8080/up 200" << false;
    QTest::newRow("ready by http with a status")
        << QByteArray(R"("ready": {"http": "http://[::1]/", "status": 404})") << "ready"
        << "http http://[::1]/ 404" << false;
    QTest::newRow("ready by https: refused") << QByteArray(R"("ready": {"http": "https://localhost/"})") << "ready"
                                             << "unset" << true;
    QTest::newRow("ready by http without a host") << QByteArray(R"("ready": {"http": "http:///up"})") << "ready"
                                                  << "unset" << true;
    QTest::newRow("ready by http, status out of range")
        << QByteArray(R"("ready": {"http": "http://a/", "status": 600})") << "ready"
        << "unset" << true;
    QTest::newRow("ready by http, status as a text")
        << QByteArray(R"("ready": {"http": "http://a/", "status": "200"})") << "ready"
        << "unset" << true;
    // A status belongs to http. Beside another kind it spoils the probe instead of being ignored.
    QTest::newRow("a status beside tcp") << QByteArray(R"("ready": {"tcp": "a:1", "status": 200})") << "ready"
                                         << "unset" << true;
    // An empty text is fine as an argument, but not as the program's name, as the row with an
    // empty first element shows.
    QTest::newRow("ready by a program") << QByteArray(R"("ready": {"exec": ["pg_isready", "-h", ""]})") << "ready"
                                        << "exec [pg_isready|-h|]" << false;
    QTest::newRow("ready by no program") << QByteArray(R"("ready": {"exec": []})") << "ready"
                                         << "unset" << true;
    QTest::newRow("ready by a program without a name") << QByteArray(R"("ready": {"exec": ["", "x"]})") << "ready"
                                                       << "unset" << true;
    QTest::newRow("ready by a program as one text") << QByteArray(R"("ready": {"exec": "pg_isready -q"})") << "ready"
                                                    << "unset" << true;
    QTest::newRow("readyTimeoutMs absent") << QByteArray() << "readyTimeoutMs"
                                           << "60000" << false;
    // Unlike stopTimeout, this limit cannot be 0. The default of 60000 takes over and a message is
    // due.
    QTest::newRow("readyTimeoutMs 0") << QByteArray(R"("readyTimeoutMs": 0)") << "readyTimeoutMs"
                                      << "60000" << true;
    QTest::newRow("dependsOn a single text") << QByteArray(R"("dependsOn": "{db}")") << "dependsOn"
                                             << "[]" << true;
    QTest::newRow("health absent: none") << QByteArray() << "health"
                                         << "unset" << false;
    // Leaving out everything but the probe gives the defaults: every 10000 ms, 5000 ms to answer,
    // 3 failures in a row, then a restart.
    QTest::newRow("health by tcp, the defaults")
        << QByteArray(R"("health": {"tcp": "127.0.0.1:5432"})") << "health"
        << "tcp 127.0.0.1:5432 every 10000 within 5000, 3 in a row, restarted" << false;
    QTest::newRow("health by http, every member")
        << QByteArray(R"("health": {"http": "http://a:81/h", "status": 204, "intervalMs": 500, "timeoutMs": 200,
            "failures": 1, "restartOnUnhealthy": false})")
        << "health"
        << "http http://a:81/h 204 every 500 within 200, 1 in a row" << false;
    QTest::newRow("health by a program") << QByteArray(R"("health": {"exec": ["check"], "failures": 5})") << "health"
                                         << "exec [check] every 10000 within 5000, 5 in a row, restarted" << false;
    // A log line and a delay are valid for ready but refused for health, so the two members cannot
    // share one list of allowed kinds.
    QTest::newRow("health by a line: refused") << QByteArray(R"("health": {"logLine": "ok"})") << "health"
                                               << "unset" << true;
    QTest::newRow("health by a delay: refused") << QByteArray(R"("health": {"delayMs": 100})") << "health"
                                                << "unset" << true;
    QTest::newRow("health without a probe") << QByteArray(R"("health": {"intervalMs": 100})") << "health"
                                            << "unset" << true;
    QTest::newRow("health with two probes") << QByteArray(R"("health": {"tcp": "a:1", "exec": ["x"]})") << "health"
                                            << "unset" << true;
    // A bad number inside health costs the whole member. It does not fall back to the default
    // interval of 10000, which absence of the number would give.
    QTest::newRow("health every 0 ms") << QByteArray(R"("health": {"tcp": "a:1", "intervalMs": 0})") << "health"
                                       << "unset" << true;
    QTest::newRow("health within 0 ms") << QByteArray(R"("health": {"tcp": "a:1", "timeoutMs": 0})") << "health"
                                        << "unset" << true;
    QTest::newRow("health after 0 failures") << QByteArray(R"("health": {"tcp": "a:1", "failures": 0})") << "health"
                                             << "unset" << true;
    QTest::newRow("health restart as a text")
        << QByteArray(R"("health": {"tcp": "a:1", "restartOnUnhealthy": "no"})") << "health"
        << "unset" << true;
    // An unknown name is an error here and not skipped, so a misspelt member does not quietly
    // leave a default in force.
    QTest::newRow("health with an unknown member") << QByteArray(R"("health": {"tcp": "a:1", "every": 5})") << "health"
                                                   << "unset" << true;
    QTest::newRow("health not an object") << QByteArray(R"("health": "tcp a:1")") << "health"
                                          << "unset" << true;
}

// Writes the row's file, loads it and checks both the resulting value and the log, since a default
// with no message and a default after a refusal look alike in the settings.
void TestServiceSettings::read()
{
    QFETCH(QByteArray, members);
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(bool, logged);
    // Skips just the rows about stop signals, as their expected values hold for Linux names; the
    // other rows still run on Windows.
    if (QSysInfo::productType() == QLatin1String("windows") && field == QLatin1String("stopSignal"))
        QSKIP("the stop signals named here are Linux's: Windows offers CTRL_BREAK_EVENT and WM_CLOSE");

    QVERIFY(writeFile(file(), element(members)));
    ConfigFile config;
    const ServiceInfo info = load(config);
    // A bad member never costs the service.
    QCOMPARE(info.id, kId);
    QCOMPARE(describe(info.settings, field), value);
    // The message has to name the service and the member, as in: LoadConf: service "{a}" member
    // stopTimeout must be. The rest of its wording is left open.
    const QString line = QStringLiteral("LoadConf: service \"%1\" member %2 must be").arg(kId, field);
    // The count is exact, so a message logged twice for one bad member fails as well.
    QCOMPARE(LogCapture::countContaining(line), logged ? 1 : 0);
    // Counts the complaints about whatever member. Together with the line above it shows that the
    // expected one is the sole complaint, and that a valid row draws none.
    QCOMPARE(LogCapture::countContaining(QStringLiteral("must be")), logged ? 1 : 0);
    // Values in env may be secrets, so no message may quote them. The check has effect in the rows
    // whose env holds this text.
    QCOMPARE(LogCapture::countContaining(QStringLiteral("s3cret")), 0);
}

// The rows cover what an edit does to the file: an unchanged member keeps its form, a changed one
// is written anew, and one changed to its default is removed. The expected JSON is in the form of
// dump(), without blanks and with the keys of an object sorted.
void TestServiceSettings::edit_data()
{
    QTest::addColumn<QByteArray>("held"); // the member in the file before the edit
    QTest::addColumn<QByteArray>("change"); // members the editor sets, or "clear argv"
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("written"); // the member after the edit, as JSON; empty: absent

    QTest::newRow("absent, unchanged: not written")
        << QByteArray() << QByteArray("{}") << "stopTimeout" << QByteArray();
    QTest::newRow("absent, set") << QByteArray() << QByteArray(R"({"stopTimeout": 500})") << "stopTimeout"
                                 << QByteArray("500");
    QTest::newRow("absent, set to its default: not written")
        << QByteArray() << QByteArray(R"({"stopTimeout": 3000})") << "stopTimeout" << QByteArray();
    // The default is written out in the file and the edit does not touch it, so it stays. Compare
    // the row above, where setting the default adds nothing.
    QTest::newRow("valid at its default, unchanged: kept as written")
        << QByteArray(R"("stopTimeout": 3000)") << QByteArray("{}") << "stopTimeout" << QByteArray("3000");
    // The number remains a floating one in the file, which dump() prints as 500.0. Had the edit
    // written it anew from the settings' int, it would be 500.
    QTest::newRow("valid with an exponent, unchanged: kept as written")
        << QByteArray(R"("stopTimeout": 5e2)") << QByteArray("{}") << "stopTimeout" << QByteArray("500.0");
    QTest::newRow("valid, changed") << QByteArray(R"("stopTimeout": 500)") << QByteArray(R"({"stopTimeout": 800})")
                                    << "stopTimeout" << QByteArray("800");
    QTest::newRow("valid, changed to its default: removed")
        << QByteArray(R"("stopTimeout": 500)") << QByteArray(R"({"stopTimeout": 3000})") << "stopTimeout"
        << QByteArray();
    // In memory the setting is the default of 3000, yet the text in the file must survive an edit
    // that did not concern it. Writing out the settings alone would lose what the user typed.
    QTest::newRow("invalid, unchanged: kept as written")
        << QByteArray(R"("stopTimeout": "soon")") << QByteArray("{}") << "stopTimeout" << QByteArray("\"soon\"");
    QTest::newRow("invalid, set: replaced")
        << QByteArray(R"("stopTimeout": "soon")") << QByteArray(R"({"stopTimeout": 800})") << "stopTimeout"
        << QByteArray("800");
    QTest::newRow("null, unchanged: kept")
        << QByteArray(R"("restartMaxDelay": null)") << QByteArray("{}") << "restartMaxDelay" << QByteArray("null");
    // Null in the change empties the optional. The file then loses the member and does not gain a
    // null, while a null already there is kept in the row above.
    QTest::newRow("a limit cleared: removed")
        << QByteArray(R"("restartMaxDelay": 9000)") << QByteArray(R"({"restartMaxDelay": null})") << "restartMaxDelay"
        << QByteArray();
    // The setting holds a floating factor, but a whole one is to appear as 2 and not as 2.0.
    QTest::newRow("backoff set whole: written as an integer")
        << QByteArray() << QByteArray(R"({"restartBackoff": 2})") << "restartBackoff" << QByteArray("2");
    QTest::newRow("restartOn set") << QByteArray() << QByteArray(R"({"restartOn": "failure"})") << "restartOn"
                                   << QByteArray("\"failure\"");
    QTest::newRow("argv set empty") << QByteArray() << QByteArray(R"({"argv": []})") << "argv" << QByteArray("[]");
    // An empty JSON list already means an argv without arguments, so taking argv away needs this
    // marker, which edit() handles before it would parse JSON.
    QTest::newRow("argv cleared: removed")
        << QByteArray(R"("argv": ["x"])") << QByteArray("clear argv") << "argv" << QByteArray();
    // The new env replaces the held one and is not merged into it: B is gone from the file because
    // the change does not name it.
    QTest::newRow("env entry taken out") << QByteArray(R"("env": {"A": "1", "B": null})")
                                         << QByteArray(R"({"env": {"A": "1"}})") << "env" << QByteArray(R"({"A":"1"})");
    QTest::newRow("stopSignal set") << QByteArray() << QByteArray(R"({"stopSignal": "SIGQUIT"})") << "stopSignal"
                                    << QByteArray("\"SIGQUIT\"");
    // SIGTERM is the default here, so naming it is the same as choosing nothing and the file gains
    // no member.
    QTest::newRow("stopSignal set to the default: not written")
        << QByteArray() << QByteArray(R"({"stopSignal": "SIGTERM"})") << "stopSignal" << QByteArray();
    // Not accepted on Linux, and still kept in the file, so a config shared between systems does
    // not lose its Windows setting when edited here.
    QTest::newRow("stopSignal of another system, unchanged: kept as written")
        << QByteArray(R"("stopSignal": "CTRL_BREAK_EVENT")") << QByteArray("{}") << "stopSignal"
        << QByteArray("\"CTRL_BREAK_EVENT\"");
    QTest::newRow("stopSignal back to the default: removed")
        << QByteArray(R"("stopSignal": "SIGINT")") << QByteArray(R"({"stopSignal": "SIGTERM"})") << "stopSignal"
        << QByteArray();
    QTest::newRow("daemon set") << QByteArray() << QByteArray(R"({"daemon": true})") << "daemon" << QByteArray("true");
    QTest::newRow("daemon false: not written")
        << QByteArray() << QByteArray(R"({"daemon": false})") << "daemon" << QByteArray();
    QTest::newRow("dependsOn set") << QByteArray() << QByteArray(R"({"dependsOn": ["{db}"]})") << "dependsOn"
                                   << QByteArray(R"(["{db}"])");
    QTest::newRow("dependsOn emptied: removed")
        << QByteArray(R"("dependsOn": ["{db}"])") << QByteArray(R"({"dependsOn": []})") << "dependsOn" << QByteArray();
    QTest::newRow("ready by http set: the default status not written")
        << QByteArray() << QByteArray(R"({"ready": {"http": "http://a/", "status": 200}})") << "ready"
        << QByteArray(R"({"http":"http://a/"})");
    // The default status stays because the probe did not change. The order differs from the held
    // text just because the parsed object sorts its keys.
    QTest::newRow("ready by http with the default status, unchanged: kept as written")
        << QByteArray(R"("ready": {"status": 200, "http": "http://a/"})") << QByteArray("{}") << "ready"
        << QByteArray(R"({"http":"http://a/","status":200})");
    QTest::newRow("ready by a program set") << QByteArray() << QByteArray(R"({"ready": {"exec": ["a", "b c"]}})")
                                            << "ready" << QByteArray(R"({"exec":["a","b c"]})");
    // Of the five members given, the interval, the failures and the restart equal their defaults.
    // The probe and the timeout of 100 are what remains.
    QTest::newRow("health set: only what is not a default written")
        << QByteArray() << QByteArray(R"({"health": {"tcp": "a:1", "intervalMs": 10000, "timeoutMs": 100, "failures": 3,
            "restartOnUnhealthy": true}})")
        << "health" << QByteArray(R"({"tcp":"a:1","timeoutMs":100})");
    QTest::newRow("health with the defaults written, unchanged: kept as written")
        << QByteArray(R"("health": {"tcp": "a:1", "intervalMs": 10000, "restartOnUnhealthy": true})")
        << QByteArray("{}") << "health" << QByteArray(R"({"intervalMs":10000,"restartOnUnhealthy":true,"tcp":"a:1"})");
    QTest::newRow("health changed") << QByteArray(R"("health": {"tcp": "a:1"})")
                                    << QByteArray(R"({"health": {"tcp": "a:1", "restartOnUnhealthy": false}})")
                                    << "health" << QByteArray(R"({"restartOnUnhealthy":false,"tcp":"a:1"})");
    QTest::newRow("health invalid, unchanged: kept as written")
        << QByteArray(R"("health": {"logLine": "ok"})") << QByteArray("{}") << "health"
        << QByteArray(R"({"logLine":"ok"})");
}

// Loads the held file, changes the settings in memory, saves them through EditService() and then
// looks at the file twice: as plain JSON for the form, and through a new load for the meaning.
void TestServiceSettings::edit()
{
    QFETCH(QByteArray, held);
    QFETCH(QByteArray, change);
    QFETCH(QString, key);
    QFETCH(QByteArray, written);
    if (QSysInfo::productType() == QLatin1String("windows") && key == QLatin1String("stopSignal"))
        QSKIP("the stop signals named here are Linux's: Windows offers CTRL_BREAK_EVENT and WM_CLOSE");

    QVERIFY(writeFile(file(), element(held)));
    ConfigFile config;
    ServiceInfo info = load(config);
    QCOMPARE(info.id, kId);
    // Otherwise the change is read on top of the loaded settings, so members it does not name keep
    // their values, and an empty object leaves them all alone.
    if (change == "clear argv")
        info.settings.argv.reset();
    else
        SettingsMembers::read(nlohmann::json::parse(change.toStdString()), kId, info.settings);
    QVERIFY(config.EditService(kId, info));

    // Parsed apart from ConfigFile on purpose: a load would turn an absent, an invalid and a
    // default member into the same setting and hide what was written.
    const nlohmann::json service = nlohmann::json::parse(readFile(file()).toStdString()).at("service").at(0);
    // find() and not at(), which would throw, because absence is a proper outcome here and is
    // stated as an empty text.
    const auto member = service.find(key.toStdString());
    QCOMPARE(member == service.end() ? QByteArray() : QByteArray::fromStdString(member->dump()), written);
    // Nothing else moved: the required members are as they were.
    QCOMPARE(QString::fromStdString(service.at("args").get<std::string>()), QStringLiteral("x y"));
    // Compares the settings whole, so a side effect on a member other than the row's key is caught
    // too.
    QCOMPARE(load(config).settings, info.settings);
}

// Fills the settings by hand, adds them as a new service and compares the file byte for byte with
// a stored one. The rows above look at members singly; this fixes their common layout.
void TestServiceSettings::everyMemberRoundTrips()
{
    // The whole test is skipped, since SIGINT is one of the settings and they are compared as a
    // set.
    if (QSysInfo::productType() == QLatin1String("windows"))
        QSKIP("the stop signals named here are Linux's: Windows offers CTRL_BREAK_EVENT and WM_CLOSE");
    QVERIFY(writeFile(file(), "{}\n"));
    ConfigFile config;
    ServiceMap table;
    // AddService() below is given no path, so the file has to be loaded first even though it holds
    // no service yet.
    QVERIFY(config.LoadConf(file(), table));

    ServiceInfo info;
    info.id = kId;
    // Text beyond ASCII stands in the names, paths, ids and patterns, so the byte comparison also
    // covers how the file is encoded.
    info.name = QStringLiteral("全部");
    info.bin = QStringLiteral("/opt/全部/run");
    info.args = QStringLiteral("ignored while argv is set");
    info.encode = QStringLiteral("UTF-8");
    info.autorestart = true;
    ServiceSettings& settings = info.settings;
    settings.workdir = QStringLiteral("/srv/数据");
    // A quote that needs escaping and an empty last argument, both of which a joined command line
    // could easily lose.
    settings.argv = QStringList { QStringLiteral("--name"), QStringLiteral("a \"b\""), QString() };
    settings.env.insert(QStringLiteral("LANG"), QStringLiteral("zh_CN.UTF-8"));
    // No value means removal, which the file expresses as null.
    settings.env.insert(QStringLiteral("DEBUG"), std::nullopt);
    // The values from here on should differ from the defaults, such as 10000 against 3000, because
    // a member at its default is not written. A new setting added here needs the same, or the test
    // would not notice it missing from the file.
    settings.stopTimeout = 10000;
    settings.restartDelay = 1000;
    settings.restartBackoff = 1.5;
    settings.restartMaxDelay = 60000;
    settings.restartResetAfter = 300000;
    settings.restartOn = ServiceSettings::RestartOn::Failure;
    settings.giveUpAfter = 5;
    settings.giveUpWindow = 120000;
    settings.logMaxBytes = 1048576;
    // Zero, but set: it has to be written and read back as 0, not dropped as if there were no
    // value.
    settings.logKeep = 0;
    settings.stopSignal = QStringLiteral("SIGINT");
    settings.daemon = true;
    settings.pidFile = QStringLiteral("run/全部.pid");
    settings.dependsOn = QStringList { QStringLiteral("{数据库}"), QStringLiteral("{cache}") };
    ReadyProbe ready;
    ready.kind = ReadyProbe::Kind::LogLine;
    ready.target = QStringLiteral("^就绪");
    settings.ready = ready;
    settings.readyTimeout = 90000;
    HealthCheck health;
    health.probe.kind = ReadyProbe::Kind::Http;
    health.probe.target = QStringLiteral("http://127.0.0.1:8080/健康");
    // Not 200, which would be left out of the file as the default.
    health.probe.status = 204;
    health.intervalMs = 2000;
    health.timeoutMs = 1000;
    health.failures = 2;
    health.restartOnUnhealthy = false;
    settings.health = health;
    QVERIFY(config.AddService(info));

    // The directory is a macro from the build. It must be a string literal, as it is joined to the
    // file name at compile time.
    const QByteArray golden = readFile(QStringLiteral(TENDWELL_GOLDEN_DIR "/every_member.conf"));
    // Stops here when the stored file cannot be read or is empty, so that this does not show up as
    // a difference in the written bytes.
    QVERIFY(!golden.isEmpty());
    // Bytes, not parsed JSON: order, indentation and line ends count as well. A wanted change to
    // the written form needs the stored file changed with it.
    QCOMPARE(readFile(file()), golden);
    // Equal bytes do not show that the file reads back correctly, so the settings are compared as
    // well.
    QCOMPARE(load(config).settings, settings);
    // An edit that changes nothing writes the same bytes again.
    QVERIFY(config.EditService(kId, load(config)));
    QCOMPARE(readFile(file()), golden);
}

// Makes a main() without a GUI, so the test runs where there is no display. The moc output is
// included after it because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestServiceSettings)
#include "tst_servicesettings.moc"
