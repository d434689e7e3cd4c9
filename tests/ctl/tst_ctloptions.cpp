// The command line of tendwell-ctl: what each form asks for, every bad use refused with exit code 2, and the token
// taken from a file or the environment only.
#include "CtlOptions.h"
#include "StopSignal.h"
#include "TokenSource.h"

#include "CtlTestSupport.h"
#include "support/FileContent.h"

#include <QTemporaryDir>

#include <map>

// Drives the command-line parser, the stop-signal name check and the token loader with plain
// argument lists and compares what comes back. Most checks are QtTest tables: a slot ending in
// _data lays out typed columns and rows, and the slot of the same name runs once per row and
// fetches the cells by column name. The environment goes in as a lookup function built from a map,
// so variables of the real process play no part. Bad input is expected to end in a CtlFailure,
// which failureOf hands back so that its exit code and text can be compared. The metatype
// declaration lets the verb enum be a column's type, and it stands at global scope because it
// specialises a Qt template.
Q_DECLARE_METATYPE(CtlOptions::Verb)

class TestCtlOptions : public QObject
{
    Q_OBJECT

private slots:
    // QtTest finds tests by their being private slots and ties a table to its test by name alone:
    // parses_data() is run first to fill the rows, then parses() once per row. Renaming one of a
    // pair without the other leaves the test with no columns to fetch.
    void parses_data();
    void parses();
    void severalServices_data();
    void severalServices();
    void addTakesTheCommandExactly();
    void addTakesAStopSignalAndDependencies_data();
    void addTakesAStopSignalAndDependencies();
    void stopSignalsAreTendwells();
    void badUse_data();
    void badUse();
    void tokenText_data();
    void tokenText();
    void tokenSources_data();
    void tokenSources();
};

namespace
{

using Verb = CtlOptions::Verb;

// Builds the stand-alone environment a test passes to parse() or load(). The map is moved into the
// returned function, so the pointers it gives out last only as long as that function object. A
// name not in the map yields null, as getenv does for an unset variable, while a variable set to
// nothing yields a pointer to an empty string; the tests rely on that difference.
CtlOptions::Environment environmentOf(std::map<std::string, std::string> variables)
{
    return [variables = std::move(variables)](const char* name) -> const char* {
        const auto found = variables.find(name);
        return found == variables.end() ? nullptr : found->second.c_str();
    };
}

} // namespace

void TestCtlOptions::parses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("addressVariable"); // TENDWELL_ADDRESS, unset when null
    QTest::addColumn<Verb>("verb");
    QTest::addColumn<QString>("target");
    // The -n value; 10 is what comes back when it is not given, also for verbs that print no log
    // lines.
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("follow");
    QTest::addColumn<bool>("json");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("tokenFile");
    // Milliseconds, though --timeout itself is given in seconds.
    QTest::addColumn<int>("timeoutMs");

    // A null QString, not merely an empty one: parses() tests isNull() to decide whether the
    // variable exists at all.
    const QString none;
    const QString local = QStringLiteral("127.0.0.1");
    const QString port = QStringLiteral("7799");
    QTest::newRow("status") << QStringList { "status" } << none << Verb::Status << "" << 10 << false << false << local
                            << port << "" << 30000;
    QTest::newRow("status --json") << QStringList { "status", "--json" } << none << Verb::Status << "" << 10 << false
                                   << true << local << port << "" << 30000;
    QTest::newRow("options before the command") << QStringList { "--json", "--address", "10.0.0.5:8000", "status" }
                                                << none << Verb::Status << "" << 10 << false << true << "10.0.0.5"
                                                << "8000"
                                                << "" << 30000;
    QTest::newRow("start a name") << QStringList { "start", "web" } << none << Verb::Start << "web" << 10 << false
                                  << false << local << port << "" << 30000;
    // The word all stays in target as it was typed; the parser does not turn it into a list or an
    // empty target.
    QTest::newRow("stop all") << QStringList { "stop", "all" } << none << Verb::Stop << "all" << 10 << false << false
                              << local << port << "" << 30000;
    // An id keeps its braces, so whoever reads target has to tell an id from a name.
    QTest::newRow("restart a braced id") << QStringList { "restart", "{aaaaaaaa-0000-4000-8000-000000000001}" } << none
                                         << Verb::Restart << "{aaaaaaaa-0000-4000-8000-000000000001}" << 10 << false
                                         << false << local << port << "" << 30000;
    // The name passes from QString to std::string and back as UTF-8, so it must come through the
    // parser byte for byte.
    QTest::newRow("a Chinese name") << QStringList { "start", "示例服务" } << none << Verb::Start << "示例服务" << 10
                                    << false << false << local << port << "" << 30000;
    QTest::newRow("tail") << QStringList { "tail", "web" } << none << Verb::Tail << "web" << 10 << false << false
                          << local << port << "" << 30000;
    QTest::newRow("tail -n 50 -f") << QStringList { "tail", "-n", "50", "-f", "web" } << none << Verb::Tail << "web"
                                   << 50 << true << false << local << port << "" << 30000;
    // A short option's value may be joined to its letter: -n5 is the same as -n 5.
    QTest::newRow("tail -n5") << QStringList { "tail", "-n5", "web" } << none << Verb::Tail << "web" << 5 << false
                              << false << local << port << "" << 30000;
    // Short options may be bundled. Here f switches following on, and n, being the last letter,
    // takes the next argument, 7, as its value.
    QTest::newRow("tail -fn 7") << QStringList { "tail", "-fn", "7", "web" } << none << Verb::Tail << "web" << 7 << true
                                << false << local << port << "" << 30000;
    // Zero is the lowest count allowed and must not be mistaken for "not given", which would bring
    // back 10.
    QTest::newRow("tail --lines=0 --follow")
        << QStringList { "tail", "--lines=0", "--follow", "web" } << none << Verb::Tail << "web" << 0 << true << false
        << local << port << "" << 30000;
    // The upper bound is inclusive; its neighbour 10001 is refused in badUse_data().
    QTest::newRow("tail -n 10000, the most") << QStringList { "tail", "-n", "10000", "web" } << none << Verb::Tail
                                             << "web" << 10000 << false << false << local << port << "" << 30000;
    // After -- nothing is read as an option, so a leading dash does no harm. Without it -odd-
    // would be taken for short options.
    QTest::newRow("-- before a name that starts with -")
        << QStringList { "stop", "--", "-odd-" } << none << Verb::Stop << "-odd-" << 10 << false << false << local
        << port << "" << 30000;
    // A single dash carries no option letter, so it counts as an ordinary argument even without --
    // before it.
    QTest::newRow("a lone - is a name") << QStringList { "stop", "-" } << none << Verb::Stop << "-" << 10 << false
                                        << false << local << port << "" << 30000;
    QTest::newRow("metrics") << QStringList { "metrics" } << none << Verb::Metrics << "" << 10 << false << false
                             << local << port << "" << 30000;
    QTest::newRow("reload") << QStringList { "reload" } << none << Verb::Reload << "" << 10 << false << false << local
                            << port << "" << 30000;
    QTest::newRow("token file, = form") << QStringList { "--token-file=/run/t", "metrics" } << none << Verb::Metrics
                                        << "" << 10 << false << false << local << port << "/run/t" << 30000;
    QTest::newRow("token file after the command")
        << QStringList { "metrics", "--token-file", "/run/t" } << none << Verb::Metrics << "" << 10 << false << false
        << local << port << "/run/t" << 30000;
    // Fractions of a second are kept: 2.5 becomes 2500 ms, not 2000.
    QTest::newRow("timeout in seconds") << QStringList { "--timeout", "2.5", "status" } << none << Verb::Status << ""
                                        << 10 << false << false << local << port << "" << 2500;
    QTest::newRow("address from the environment")
        << QStringList { "status" } << "192.168.1.9:7800" << Verb::Status << "" << 10 << false << false << "192.168.1.9"
        << "7800"
        << "" << 30000;
    // Both sources are set to different hosts and ports, so the row would show it if either part
    // leaked in from the variable.
    QTest::newRow("--address wins over the environment")
        << QStringList { "--address=localhost:9000", "status" } << "192.168.1.9:7800" << Verb::Status << "" << 10
        << false << false << "localhost"
        << "9000"
        << "" << 30000;
    // The cell is empty but not null, so the variable does reach the parser, which must then fall
    // back to the default address instead of refusing an empty one.
    QTest::newRow("an empty variable is unset")
        << QStringList { "status" } << "" << Verb::Status << "" << 10 << false << false << local << port << "" << 30000;
    QTest::newRow("a host alone means port 7799")
        << QStringList { "--address", "example.org", "status" } << none << Verb::Status << "" << 10 << false << false
        << "example.org" << port << "" << 30000;
    // The brackets only mark where the address ends and the port begins; host comes back without
    // them.
    QTest::newRow("IPv6 in brackets") << QStringList { "--address", "[::1]:7799", "status" } << none << Verb::Status
                                      << "" << 10 << false << false << "::1" << port << "" << 30000;
    // With the brackets closed and nothing after them, the colons inside are not taken for a port
    // separator and the default port applies.
    QTest::newRow("IPv6 without a port") << QStringList { "--address", "[fe80::1]", "status" } << none << Verb::Status
                                         << "" << 10 << false << false << "fe80::1" << port << "" << 30000;
    // The port is kept as text but goes through its number on the way, so 0080 comes back as 80.
    QTest::newRow("leading zeros of a port")
        << QStringList { "--address", "h:0080", "status" } << none << Verb::Status << "" << 10 << false << false << "h"
        << "80"
        << "" << 30000;
    // Help wins over a command already read: the verb is Help, not Status.
    QTest::newRow("help among others") << QStringList { "status", "--help" } << none << Verb::Help << "" << 10 << false
                                       << false << local << port << "" << 30000;
    QTest::newRow("-h") << QStringList { "-h" } << none << Verb::Help << "" << 10 << false << false << local << port
                        << "" << 30000;
    QTest::newRow("help command") << QStringList { "help" } << none << Verb::Help << "" << 10 << false << false << local
                                  << port << "" << 30000;
    QTest::newRow("--version") << QStringList { "--version" } << none << Verb::Version << "" << 10 << false << false
                               << local << port << "" << 30000;
}

// Runs one row of parses_data() through the parser. QTEST compares a value with the row's cell of
// the given name and needs both to have the same type, hence the conversions to QString and int
// below.
void TestCtlOptions::parses()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, addressVariable);
    std::map<std::string, std::string> variables;
    // Leaves the variable out of the map for a null cell, so that unset and set-but-empty remain
    // two separate cases.
    if (!addressVariable.isNull())
        variables["TENDWELL_ADDRESS"] = addressVariable.toStdString();
    // The environment is a temporary that is gone after this statement, so the options read below
    // cannot depend on strings it owned.
    const CtlOptions options = CtlOptions::parse(toStrings(arguments), environmentOf(variables));
    QTEST(options.verb, "verb");
    QTEST(QString::fromStdString(options.target), "target");
    QTEST(options.lines, "lines");
    QTEST(options.follow, "follow");
    QTEST(options.json, "json");
    QTEST(QString::fromStdString(options.host), "host");
    QTEST(QString::fromStdString(options.port), "port");
    QTEST(QString::fromStdString(options.tokenFile), "tokenFile");
    QTEST(int(options.timeout.count()), "timeoutMs");
}

// Covers the list of names, targets, where parses_data() looks at the single target. An empty list
// means that no service was named, which for status and logs stands for all of them.
void TestCtlOptions::severalServices_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Verb>("verb");
    QTest::addColumn<QStringList>("targets");
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("follow");

    QTest::newRow("status, every service") << QStringList { "status" } << Verb::Status << QStringList {} << 10 << false;
    QTest::newRow("status of two") << QStringList { "status", "web", "db" } << Verb::Status
                                   << QStringList { "web", "db" } << 10 << false;
    // Options may stand between the names. The 2 belongs to --timeout and must not turn up among
    // the targets, which leaves a, b and c in the order given.
    QTest::newRow("stop three, options between") << QStringList { "stop", "a", "--timeout", "2", "b", "c" }
                                                 << Verb::Stop << QStringList { "a", "b", "c" } << 10 << false;
    QTest::newRow("restart all") << QStringList { "restart", "all" } << Verb::Restart << QStringList { "all" } << 10
                                 << false;
    QTest::newRow("logs, every service") << QStringList { "logs" } << Verb::Logs << QStringList {} << 10 << false;
    // The same mixing with short options: 3 goes to -n, -f takes no value, and db after it is
    // still a name.
    QTest::newRow("logs -n 3 -f of two") << QStringList { "logs", "-n", "3", "web", "-f", "db" } << Verb::Logs
                                         << QStringList { "web", "db" } << 3 << true;
    QTest::newRow("top") << QStringList { "top" } << Verb::Top << QStringList {} << 10 << false;
}

void TestCtlOptions::severalServices()
{
    QFETCH(QStringList, arguments);
    const CtlOptions options = CtlOptions::parse(toStrings(arguments), environmentOf({}));
    QTEST(options.verb, "verb");
    QStringList targets;
    // Converted one by one so that QTEST can compare the result with the QStringList cell; the
    // order of the names counts.
    for (const std::string& target : options.targets)
        targets << QString::fromStdString(target);
    QTEST(targets, "targets");
    QTEST(options.lines, "lines");
    QTEST(options.follow, "follow");
}

// The program and its arguments exactly as given after --, dashes and blanks and all; the members beside them.
void TestCtlOptions::addTakesTheCommandExactly()
{
    // Two words after -- look like options: --port, which would be unknown before it, and
    // --autorestart, which would set a member. Both have to end up in the command instead, as do
    // the empty argument and the double blank.
    const CtlOptions options = CtlOptions::parse(
        { "add", "web", "--autostart", "--env", "A=b=c", "--env=EMPTY=", "--workdir", "/srv/web", "--stop-timeout",
          "250", "--", "/usr/bin/web", "--port", "80", "", "two  blanks", "--autorestart" },
        environmentOf({}));
    QCOMPARE(options.verb, Verb::Add);
    QCOMPARE(options.name, std::string("web"));
    // The extra parentheses are needed because QCOMPARE is a macro: the preprocessor would
    // otherwise split the braced list at its commas into more arguments than the macro takes.
    QCOMPARE(options.command,
             (std::vector<std::string> { "/usr/bin/web", "--port", "80", "", "two  blanks", "--autorestart" }));
    QVERIFY(options.autostart);
    // Stays false although --autorestart was on the line, since it came after -- and belongs to
    // the new service's program.
    QVERIFY(!options.autorestart);
    QCOMPARE(options.workdir, std::string("/srv/web"));
    // Each entry is split at its first = only, so A=b=c gives the name A and the value b=c. An
    // empty value is allowed, and the pairs keep the order in which they were given, whether
    // written with a blank or with =.
    QCOMPARE(options.env, (std::vector<std::pair<std::string, std::string>> { { "A", "b=c" }, { "EMPTY", "" } }));
    QCOMPARE(options.stopTimeout, std::optional<int>(250));
}

// Each row gives just the options under test; the test itself puts add, the name and the command
// around them. An empty stopSignal cell means that no signal was chosen.
void TestCtlOptions::addTakesAStopSignalAndDependencies_data()
{
    QTest::addColumn<QStringList>("options"); // between the name and --
    QTest::addColumn<QString>("stopSignal");
    QTest::addColumn<QStringList>("dependsOn");

    QTest::newRow("neither") << QStringList {} << "" << QStringList {};
    QTest::newRow("SIGINT") << QStringList { "--stop-signal", "SIGINT" } << "SIGINT" << QStringList {};
    // What is stored is the full name in capitals, not what was typed: quit becomes SIGQUIT.
    QTest::newRow("without SIG, small letters") << QStringList { "--stop-signal=quit" } << "SIGQUIT" << QStringList {};
    // Not every name begins with SIG, so completing a short name must leave the Windows ones alone
    // apart from their case.
    QTest::newRow("Windows's, small letters")
        << QStringList { "--stop-signal", "ctrl_break_event" } << "CTRL_BREAK_EVENT" << QStringList {};
    QTest::newRow("WM_CLOSE") << QStringList { "--stop-signal", "WM_CLOSE" } << "WM_CLOSE" << QStringList {};
    // A repeated --stop-signal replaces the earlier one, where --depends-on adds to a list.
    QTest::newRow("the last one given") << QStringList { "--stop-signal", "INT", "--stop-signal", "HUP" } << "SIGHUP"
                                        << QStringList {};
    // Unlike signals, dependencies are not normalised: Nginx keeps its capital and the id its
    // braces, and both ways of writing the option feed the same list.
    QTest::newRow("dependencies, as given, in order")
        << QStringList { "--depends-on", "postgres", "--depends-on={aaaaaaaa-0000-4000-8000-000000000001}",
                         "--depends-on", "Nginx" }
        << "" << QStringList { "postgres", "{aaaaaaaa-0000-4000-8000-000000000001}", "Nginx" };
}

void TestCtlOptions::addTakesAStopSignalAndDependencies()
{
    QFETCH(QStringList, options);
    QFETCH(QString, stopSignal);
    QFETCH(QStringList, dependsOn);
    // The fetched column already uses the name options, so the result is called parsed. The -- and
    // /bin/web complete the command line, as add is refused without a program.
    const CtlOptions parsed = CtlOptions::parse(
        toStrings(QStringList { "add", "web" } + options + QStringList { "--", "/bin/web" }), environmentOf({}));
    // Also checks that these options leave the command after -- untouched.
    QCOMPARE(QString::fromStdString(parsed.stopSignal), stopSignal);
    QCOMPARE(parsed.dependsOn, toStrings(dependsOn));
    QCOMPARE(parsed.command, std::vector<std::string> { "/bin/web" });
}

// Every name this system's Tendwell takes is one tendwell-ctl lets through, as it is written in the file.
void TestCtlOptions::stopSignalsAreTendwells()
{
    // Counts the names really compared, as the loop skips empty ones.
    int known = 0;
    for (const QString& name : StopSignal::names()) {
        if (name.isEmpty())
            continue;
        // A name in its full form must come back unchanged, and its lower-case form must lead to
        // the same spelling.
        QCOMPARE(CtlOptions::stopSignalName(name.toStdString()), name.toStdString());
        QCOMPARE(CtlOptions::stopSignalName(name.toLower().toStdString()), name.toStdString());
        ++known;
    }
    // Without this the test would pass even if names() returned nothing and the loop compared
    // nothing.
    QVERIFY(known >= 2);
    // An empty result means "not a known name". The near misses each rule out one shortcut: a bare
    // prefix, a number, a doubled prefix, a trailing blank that is not trimmed, and two real names
    // that are not among those accepted.
    for (const char* unknown : { "", "SIG", "15", "SIGSIGTERM", "SIGTERM ", "CTRL_C_EVENT", "SIGSTOP" })
        QCOMPARE(CtlOptions::stopSignalName(unknown), std::string());
}

// The message cell is a fragment that has to occur in the failure's text, long enough to show that
// the line was refused for the reason the row is about. Apart from that one mistake a row should
// be valid, or another check may refuse it first.
void TestCtlOptions::badUse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("addressVariable");
    QTest::addColumn<QString>("message"); // a part of it

    const QString none;
    QTest::newRow("nothing") << QStringList {} << none << "no command given";
    QTest::newRow("unknown command") << QStringList { "pause" } << none << "unknown command \"pause\"";
    // Commands are matched by exact case, unlike stop signals.
    QTest::newRow("command in capitals") << QStringList { "STATUS" } << none << "unknown command";
    QTest::newRow("unknown long option") << QStringList { "status", "--all" } << none << "unknown option --all";
    QTest::newRow("unknown short option") << QStringList { "tail", "-x", "web" } << none << "unknown option -x";
    // Both ways of writing it get a message of their own instead of the one for unknown options.
    QTest::newRow("a token on the command line")
        << QStringList { "--token", "abc", "status" } << none << "never taken from the command line";
    QTest::newRow("a token on the command line, = form")
        << QStringList { "--token=abc", "status" } << none << "never taken from the command line";
    QTest::newRow("start without a service") << QStringList { "start" } << none << "start needs a service";
    QTest::newRow("tail without a service") << QStringList { "tail", "-f" } << none << "tail needs a service";
    QTest::newRow("an empty name") << QStringList { "stop", "" } << none << "an empty name matches none";
    QTest::newRow("tail all") << QStringList { "tail", "all" } << none << "tail follows one service";
    QTest::newRow("two services for tail") << QStringList { "tail", "a", "b" } << none << "too many arguments for tail";
    // The word all is accepted on its own only; next to a name the whole line is refused, whatever
    // the order would suggest.
    QTest::newRow("all among other names")
        << QStringList { "stop", "web", "all" } << none << "stop all takes no other service";
    // logs and status reach every service by naming none, so the word all is refused for them
    // instead of being a second way to say it.
    QTest::newRow("logs all") << QStringList { "logs", "all" } << none << "logs takes no all";
    QTest::newRow("status all") << QStringList { "status", "all" } << none << "status takes no all";
    QTest::newRow("an empty name among others")
        << QStringList { "start", "web", "" } << none << "an empty name matches none";
    QTest::newRow("top takes no service") << QStringList { "top", "web" } << none << "too many arguments for top";
    QTest::newRow("-f of top") << QStringList { "top", "-f" } << none << "-f is an option of tail and logs";
    QTest::newRow("reload a service") << QStringList { "reload", "web" } << none << "too many arguments for reload";
    // There is no -- and so no program; the name alone is not enough for add.
    QTest::newRow("add without a program")
        << QStringList { "add", "web" } << none << "add needs the new service's NAME";
    QTest::newRow("add, an empty program")
        << QStringList { "add", "web", "--", "" } << none << "a NAME and a PROGRAM that are not empty";
    QTest::newRow("add, --env without =")
        << QStringList { "add", "web", "--env", "X", "--", "p" } << none << "--env takes NAME=VALUE";
    // The = is there but the name before it is empty. The opposite case, an empty value, is
    // accepted in addTakesTheCommandExactly().
    QTest::newRow("add, --env with no name")
        << QStringList { "add", "web", "--env=", "--", "p" } << none << "--env takes NAME=VALUE";
    QTest::newRow("add, a stop timeout that is no number")
        << QStringList { "add", "web", "--stop-timeout", "1.5", "--", "p" } << none << "--stop-timeout takes";
    // Spells out the whole list of accepted names and the rejected input, so a signal added to the
    // parser has to be added here too. Signals and Windows names appear together whatever system
    // the test runs on.
    QTest::newRow("add, a stop signal nobody knows")
        << QStringList { "add", "web", "--stop-signal", "SIGFOO", "--", "p" } << none
        << "--stop-signal takes one of SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGUSR1, SIGUSR2, SIGKILL, CTRL_BREAK_EVENT, "
           "WM_CLOSE, not \"SIGFOO\"";
    QTest::newRow("add, a signal's number")
        << QStringList { "add", "web", "--stop-signal=15", "--", "p" } << none << "--stop-signal takes one of";
    // An empty value after = is still a value and is judged as a signal name; the next row has no
    // value at all and gets a different message.
    QTest::newRow("add, an empty stop signal")
        << QStringList { "add", "web", "--stop-signal=", "--", "p" } << none << "--stop-signal takes one of";
    QTest::newRow("add, --stop-signal without a value")
        << QStringList { "add", "web", "--stop-signal" } << none << "--stop-signal needs a value";
    QTest::newRow("add, an empty dependency")
        << QStringList { "add", "web", "--depends-on", "", "--", "p" } << none << "--depends-on needs a service";
    QTest::newRow("a dependency elsewhere")
        << QStringList { "start", "web", "--depends-on", "db" } << none << "--depends-on is an option of add";
    // The --set a=b keeps edit from failing for lack of one, so the misplaced --stop-signal is the
    // only thing to complain about.
    QTest::newRow("a stop signal elsewhere") << QStringList { "edit", "web", "--stop-signal", "INT", "--set", "a=b" }
                                             << none << "--stop-signal is an option of add";
    QTest::newRow("an option of add elsewhere")
        << QStringList { "start", "web", "--autostart" } << none << "--autostart is an option of add";
    QTest::newRow("remove all") << QStringList { "remove", "all" } << none << "remove takes one service";
    QTest::newRow("remove nothing") << QStringList { "remove" } << none << "remove needs a service";
    QTest::newRow("edit without --set") << QStringList { "edit", "web" } << none << "edit needs at least one --set";
    QTest::newRow("--set elsewhere") << QStringList { "enable", "web", "--set", "a=b" } << none
                                     << "--set is an option of edit";
    QTest::newRow("--set without =") << QStringList { "edit", "web", "--set", "autostart" } << none
                                     << "--set takes MEMBER=VALUE";
    QTest::newRow("enable all") << QStringList { "enable", "all" } << none << "enable takes one service";
    QTest::newRow("--json of another command")
        << QStringList { "metrics", "--json" } << none << "--json is an option of status";
    // Expects just the start of the text that the -f row of top gives in full, since the message
    // is searched for as a part.
    QTest::newRow("-f of another command") << QStringList { "status", "-f" } << none << "-f is an option of tail";
    QTest::newRow("--raw of another command")
        << QStringList { "status", "--raw" } << none << "--raw is an option of tail";
    // Uses tail, where --raw is allowed, so that the refusal is about the value and not about the
    // command.
    QTest::newRow("--raw takes no value")
        << QStringList { "tail", "--raw=yes", "web" } << none << "--raw takes no value";
    QTest::newRow("-n of another command")
        << QStringList { "start", "-n", "3", "web" } << none << "-n is an option of tail";
    // Nothing follows -n, so it has no argument to take; the name web before it is not used in its
    // place.
    QTest::newRow("-n without a value") << QStringList { "tail", "web", "-n" } << none << "-n needs a value";
    QTest::newRow("-n not a number") << QStringList { "tail", "-n", "ten", "web" } << none << "-n takes a number";
    // The word after -n is taken as its value even though it starts with a dash, so the complaint
    // is about the number and not about an unknown option -5.
    QTest::newRow("-n negative") << QStringList { "tail", "-n", "-5", "web" } << none << "-n takes a number";
    QTest::newRow("-n with a sign") << QStringList { "tail", "-n", "+5", "web" } << none << "-n takes a number";
    QTest::newRow("-n past the most") << QStringList { "tail", "-n", "10001", "web" } << none << "-n takes a number";
    // This does not fit in 32 bits, so the conversion must notice the overflow; a wrapped value
    // could land inside 0 to 10000 and pass.
    QTest::newRow("-n far past the most")
        << QStringList { "tail", "-n", "99999999999", "web" } << none << "-n takes a number";
    QTest::newRow("--json=yes") << QStringList { "status", "--json=yes" } << none << "--json takes no value";
    QTest::newRow("--token-file without a value")
        << QStringList { "status", "--token-file" } << none << "--token-file needs a value";
    QTest::newRow("--token-file=") << QStringList { "status", "--token-file=" } << none
                                   << "--token-file needs a file name";
    QTest::newRow("timeout zero") << QStringList { "--timeout", "0", "status" } << none << "--timeout takes";
    QTest::newRow("timeout not a number") << QStringList { "--timeout", "soon", "status" } << none << "--timeout takes";
    QTest::newRow("timeout negative") << QStringList { "--timeout=-1", "status" } << none << "--timeout takes";
    // A day is 86400000 ms, which still fits in a 32-bit int, so this row is about an upper limit
    // on the timeout and not about overflow.
    QTest::newRow("timeout of a day") << QStringList { "--timeout", "86400", "status" } << none << "--timeout takes";
    // Standard conversions such as strtod read 0x10 as 16; the option must refuse the notation all
    // the same.
    QTest::newRow("timeout in hex") << QStringList { "--timeout", "0x10", "status" } << none << "--timeout takes";
    QTest::newRow("address without a host")
        << QStringList { "--address", ":7799", "status" } << none << "--address takes HOST:PORT";
    QTest::newRow("address with an empty port")
        << QStringList { "--address", "h:", "status" } << none << "--address takes HOST:PORT";
    // Together with the next row this pins the range of ports to 1 to 65535.
    QTest::newRow("port zero") << QStringList { "--address", "h:0", "status" } << none << "--address takes HOST:PORT";
    QTest::newRow("port past 65535") << QStringList { "--address", "h:65536", "status" } << none
                                     << "--address takes HOST:PORT";
    QTest::newRow("port not a number") << QStringList { "--address", "h:http", "status" } << none
                                       << "--address takes HOST:PORT";
    // Without brackets the last colon could belong to the address or introduce the port, so the
    // parser refuses to guess.
    QTest::newRow("IPv6 without brackets")
        << QStringList { "--address", "::1:7799", "status" } << none << "--address takes HOST:PORT";
    QTest::newRow("an unclosed bracket") << QStringList { "--address", "[::1:7799", "status" } << none
                                         << "--address takes HOST:PORT";
    QTest::newRow("a path in the address")
        << QStringList { "--address", "h/x:80", "status" } << none << "--address takes HOST:PORT";
    // The same address check, but the message names the variable, since the user typed no
    // --address.
    QTest::newRow("a bad TENDWELL_ADDRESS") << QStringList { "status" } << "h:99999"
                                            << "TENDWELL_ADDRESS takes";
}

void TestCtlOptions::badUse()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, addressVariable);
    QFETCH(QString, message);
    std::map<std::string, std::string> variables;
    if (!addressVariable.isNull())
        variables["TENDWELL_ADDRESS"] = addressVariable.toStdString();
    // failureOf runs the call and returns what it threw. If parse() accepts the line, the exit
    // code is not kExitUsage and the row fails at the next check.
    const CtlFailure failure = failureOf([&] { CtlOptions::parse(toStrings(arguments), environmentOf(variables)); });
    QCOMPARE(failure.exitCode(), kExitUsage);
    // The second argument prints the actual message when the fragment is not found in it.
    QVERIFY2(QString::fromStdString(failure.what()).contains(message), failure.what());
}

// fromText() trims blanks and line ends around the token and accepts only printable ASCII without
// blanks inside; it reports a refusal by returning an empty string instead of throwing.
void TestCtlOptions::tokenText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("token"); // empty: refused

    const QByteArray hex(64, 'a');
    QTest::newRow("as tendwell-passwd prints it") << hex + "\n" << hex;
    QTest::newRow("CR LF") << hex + "\r\n" << hex;
    // Trimming covers several kinds of white space on both sides, not just one final line end.
    QTest::newRow("blanks around") << "  " + hex + " \t\n\n" << hex;
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("blank lines only") << QByteArray("\n \n") << QByteArray();
    QTest::newRow("two words") << QByteArray("abc def\n") << QByteArray();
    // Only line ends at the edges are dropped; one in the middle makes the text two words, and the
    // first line is not taken as the token.
    QTest::newRow("two lines") << QByteArray("abc\ndef\n") << QByteArray();
    // A CR LF inside the text is refused, so nothing after it can begin a header line of its own.
    QTest::newRow("a header break inside") << QByteArray("abc\r\nX-Evil: 1") << QByteArray();
    // The literal is split because a hex escape takes in every hex digit that follows: "\x01c"
    // would be the single character 0x1C, not 0x01 and then c.
    QTest::newRow("a control character") << QByteArray("ab\x01"
                                                       "c")
                                         << QByteArray();
    QTest::newRow("not ASCII") << QByteArray("tök") << QByteArray();
    QTest::newRow("punctuation is printable") << QByteArray("a.b-c_d~e+f/g=") << QByteArray("a.b-c_d~e+f/g=");
}

void TestCtlOptions::tokenText()
{
    QFETCH(QByteArray, text);
    QTEST(QByteArray::fromStdString(TokenSource::fromText(text.toStdString())), "token");
}

// Covers where the token comes from and which message each failure gives. Null and empty cells
// mean different things here: QByteArray() means no token file is asked for, while QByteArray("")
// means a file that exists and is empty.
void TestCtlOptions::tokenSources_data()
{
    QTest::addColumn<QByteArray>("fileContent"); // written to the token file; null: no --token-file
    QTest::addColumn<bool>("fileMissing");
    QTest::addColumn<QString>("variable"); // TENDWELL_TOKEN; null: unset
    QTest::addColumn<QString>("token"); // empty: refused with exit code 2
    QTest::addColumn<QString>("message");

    const QString none;
    QTest::newRow("file") << QByteArray("fromfile\n") << false << none << "fromfile"
                          << "";
    QTest::newRow("file wins over the variable") << QByteArray("fromfile\n") << false << "fromvariable"
                                                 << "fromfile"
                                                 << "";
    QTest::newRow("variable") << QByteArray() << false << "fromvariable"
                              << "fromvariable"
                              << "";
    QTest::newRow("variable with a line end") << QByteArray() << false << "fromvariable\n"
                                              << "fromvariable"
                                              << "";
    QTest::newRow("neither") << QByteArray() << false << none << ""
                             << "no token";
    // Treated like an unset variable: the message is the one for no token at all, not one about
    // bad contents.
    QTest::newRow("an empty variable") << QByteArray() << false << ""
                                       << ""
                                       << "no token";
    // Here the variable is set but unusable, so the message names it.
    QTest::newRow("a variable of two words") << QByteArray() << false << "a b"
                                             << ""
                                             << "TENDWELL_TOKEN does not";
    // The content is there only to make the test pass a file name; the file is not written. The
    // usable variable shows that a token file that cannot be read is an error and not a reason to
    // fall back.
    QTest::newRow("a missing file") << QByteArray("x") << true << "fromvariable"
                                    << ""
                                    << "cannot read the token file";
    // Again no fallback: once a token file is named, the variable is not consulted even if the
    // file holds nothing.
    QTest::newRow("an empty file") << QByteArray("") << false << "fromvariable"
                                   << ""
                                   << "does not hold a token";
    // 5000 letters a would be a valid token by their characters, so the size, above 4096 bytes, is
    // what gets it refused.
    QTest::newRow("a file of more than 4 KiB") << QByteArray(5000, 'a') << false << none << ""
                                               << "does not hold a token";
}

// Sets up the file and the variable for one row, loads the token and checks either the refusal or
// the value.
void TestCtlOptions::tokenSources()
{
    QFETCH(QByteArray, fileContent);
    QFETCH(bool, fileMissing);
    QFETCH(QString, variable);
    QFETCH(QString, token);
    QFETCH(QString, message);
    // A fresh directory for each row, removed with its contents when the function returns, so no
    // token file is left over for the next row.
    QTemporaryDir dir;
    // Stays empty when the row has no file content, which is how load() is told that no token file
    // was named.
    std::string tokenFile;
    if (!fileContent.isNull()) {
        tokenFile = dir.filePath(QStringLiteral("token")).toStdString();
        // For a missing file the path is still passed on, but nothing is created there.
        if (!fileMissing)
            QVERIFY(writeFile(QString::fromStdString(tokenFile), fileContent));
    }
    std::map<std::string, std::string> variables;
    if (!variable.isNull())
        variables["TENDWELL_TOKEN"] = variable.toStdString();
    std::string loaded;
    // The lambda assigns to loaded by reference, because failureOf returns the failure and not the
    // result of the call. If load() throws, loaded stays empty.
    const CtlFailure failure = failureOf([&] { loaded = TokenSource::load(tokenFile, environmentOf(variables)); });
    if (token.isEmpty()) {
        QCOMPARE(failure.exitCode(), kExitUsage);
        QVERIFY2(QString::fromStdString(failure.what()).contains(message), failure.what());
    } else {
        // An exit code of -1 is what failureOf reports when nothing was thrown; checking it first
        // keeps a refusal from showing up merely as a wrong token.
        QCOMPARE(failure.exitCode(), -1);
        QCOMPARE(QString::fromStdString(loaded), token);
    }
}

// Supplies a main() that creates no application object. The .moc file is included after it because
// the class with Q_OBJECT is defined in this source file, and the generated code needs that
// definition before it.
QTEST_APPLESS_MAIN(TestCtlOptions)
#include "tst_ctloptions.moc"
