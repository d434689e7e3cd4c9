// ChildProcess stands in for QProcess on Linux, so QProcess is the oracle: the same child started by both, and read
// the way the supervisor reads, must give the same start, exit code, exit status, error, error text and output, with
// and without the translation of Qt's texts that the program installs.
#include "ChildProcess.h"
#include "support/FileContent.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <csignal>
#include <memory>
#include <optional>
#include <poll.h>

namespace
{

const QString kChild = QStringLiteral(TENDWELL_CHILD_PATH);

// What one run of a child leaves behind, in the form both classes can be compared in. When the
// start fails, out stays empty, while the other members are still read from the process object,
// since a failed start has an error, an error text and an exit code to compare as well.
struct Outcome {
    bool started = false;
    int exitCode = 0;
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    QProcess::ProcessError error = QProcess::UnknownError;
    QString errorString;
    QByteArray out;
    QByteArray err;

    // QCOMPARE uses this, so a member added to Outcome is compared only once it is added here, and
    // shown in a failure only once toString() prints it.
    bool operator==(const Outcome& other) const
    {
        return started == other.started && exitCode == other.exitCode && exitStatus == other.exitStatus
            && error == other.error && errorString == other.errorString && out == other.out && err == other.err;
    }
};

// QTest finds this by argument-dependent lookup and frees the result with delete[], hence
// qstrdup(). Output is cut to 200 bytes so that a failing flood row stays readable; two outcomes
// that differ further on therefore print alike.
char* toString(const Outcome& outcome)
{
    // The three texts go into one arg() call, which fills its places in a single pass. With
    // separate calls, a "%7" in the child's output would be taken for a place to fill.
    const QString text = QStringLiteral("started %1, exit %2 (%3), error %4 \"%5\", out \"%6\", err \"%7\"")
                             .arg(outcome.started)
                             .arg(outcome.exitCode)
                             .arg(outcome.exitStatus == QProcess::NormalExit ? "normal" : "crash")
                             .arg(outcome.error)
                             .arg(outcome.errorString, QString::fromUtf8(outcome.out.left(200)),
                                  QString::fromUtf8(outcome.err.left(200)));
    return qstrdup(text.toUtf8().constData());
}

// The two starts differ only in how they are called.
void start(QProcess& process, const QString& program, const QStringList& arguments)
{
    // ReadWrite opens the child's standard input too, which the row with an open and empty input
    // depends on.
    process.start(program, arguments, QIODevice::ReadWrite);
}

void start(ChildProcess& process, const QString& program, const QStringList& arguments)
{
    process.start(program, arguments);
}

bool waitForStarted(QProcess& process)
{
    return process.waitForStarted(-1);
}

bool waitForStarted(ChildProcess& process)
{
    return process.waitForStarted();
}

// QProcess arrives here as its base class. ChildProcess matches the overload below exactly, so
// run() can call takeAll() for both.
QByteArray takeAll(QIODevice& device)
{
    return device.readAll();
}

QByteArray takeAll(ChildProcess& process)
{
    return process.read(process.bytesAvailable());
}

// One row's way to start a child. An empty workingDirectory and an unset environment mean that
// run() does not call the setter, so the process class keeps its own default.
struct Launch {
    QString program;
    QStringList arguments;
    bool merged = false;
    QString workingDirectory;
    // Entries are "NAME=value" strings, split by run().
    std::optional<QStringList> environment;
};

// As the supervisor reads a run: the output while it comes, then what came with the end, then the other channel.
template <typename Process> Outcome run(const Launch& launch)
{
    // A process object for this run alone, so no error, exit code or buffered output carries over
    // from one row to the next.
    Process process;
    process.setProcessChannelMode(launch.merged ? QProcess::MergedChannels : QProcess::SeparateChannels);
    if (!launch.workingDirectory.isEmpty())
        process.setWorkingDirectory(launch.workingDirectory);
    if (launch.environment) {
        QProcessEnvironment environment;
        // Splits at the first "=" and leaves later ones in the value: "TW_SET=a b=c" gives the
        // name TW_SET and the value "a b=c".
        for (const QString& variable : *launch.environment)
            environment.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
        process.setProcessEnvironment(environment);
    }
    start(process, launch.program, launch.arguments);
    Outcome outcome;
    outcome.started = waitForStarted(process);
    if (outcome.started) {
        for (;;) {
            // Waits only when nothing is buffered, since output that is already here may be the
            // last and no further signal of it would come. The wait has no time limit, so false
            // means that the run is over rather than slow.
            if (process.bytesAvailable() == 0 && !process.waitForReadyRead(-1))
                break;
            outcome.out += process.read(64 * 1024);
        }
        // The wait that returned false may have buffered a last piece together with the end of the
        // child; without this it would be missing from out.
        outcome.out += takeAll(process);
    }
    // Read after a failed start too. With merged channels the same text is expected in out, and
    // this takes whatever the process object still holds for standard error.
    process.setReadChannel(QProcess::StandardError);
    outcome.err = takeAll(process);
    outcome.exitCode = process.exitCode();
    outcome.exitStatus = process.exitStatus();
    outcome.error = process.error();
    outcome.errorString = process.errorString();
    return outcome;
}

} // namespace

// Lets a test data column carry a Launch. It specializes a template of the global namespace, so it
// has to stand outside the unnamed one.
Q_DECLARE_METATYPE(Launch)

class TestChildProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameAsQProcess_data();
    void sameAsQProcess();
    void launcherReportBeforeOutput();
    void timeoutThenEnd();
    void closedOutputWaitsForTheEnd();
    void reapLeavesARunningChild();

private:
    QString path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

// Prepares the programs that the rows name: work/prog, a copy of the child that "./prog" reaches
// only from inside work, and two files that cannot be started, for different reasons.
void TestChildProcess::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("work")));
    QVERIFY(QFile::copy(kChild, path(QStringLiteral("work/prog"))));
    QVERIFY(writeFile(path(QStringLiteral("plain")), "not a program\n"));
    QVERIFY(writeFile(path(QStringLiteral("no-interpreter")), "echo started\n"));
    // With the execute permission set, the start can fail only for the missing "#!" line and not
    // for the permission, which is the case of "plain". Were a shell to step in and run the file,
    // "started" would show up in the output.
    QVERIFY(QFile::setPermissions(path(QStringLiteral("no-interpreter")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// The columns started and exitCode are fixed expectations beside the comparison with QProcess, so
// a row also fails when both classes agree on something unintended. An empty program name expects
// exit code 0, the other failed starts 255.
void TestChildProcess::sameAsQProcess_data()
{
    QTest::addColumn<Launch>("launch");
    QTest::addColumn<bool>("translated");
    QTest::addColumn<bool>("started");
    QTest::addColumn<int>("exitCode");

    // Splits at blanks and drops empty parts, so it cannot express an empty argument or one with a
    // blank in it. The "\\n" in these strings reaches the child as a backslash and an n.
    const auto child = [](const QString& arguments) {
        Launch launch;
        launch.program = kChild;
        launch.arguments = arguments.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        return launch;
    };
    const auto program = [](const QString& name) {
        Launch launch;
        launch.program = name;
        return launch;
    };
    const QString folder = m_dir.path();

    QTest::newRow("output on both channels, apart")
        << child("--out a\\n --err b\\n --out c --exit 3") << false << true << 3;
    Launch merged = child("--out a\\n --err b\\n --out c");
    merged.merged = true;
    QTest::newRow("output on both channels, merged") << merged << false << true << 0;
    // The child cannot finish writing until someone reads, so this row hangs if output is not
    // taken while the child runs.
    QTest::newRow("more output than a pipe holds") << child("--flood 100000") << false << true << 0;
    QTest::newRow("a crash") << child("--out last\\n --crash") << false << true << 11;
    QTest::newRow("a crash, in Qt's translation") << child("--crash") << true << true << 11;
    QTest::newRow("a clean end, in Qt's translation") << child("--exit 0") << true << true << 0;
    QTest::newRow("arguments as given") << child("one two\\sthree") << false << true << 0;
    Launch empties = child(QString());
    // Set by hand, as splitting would lose the empty first and last arguments and cut "a b" in
    // two.
    empties.arguments = QStringList { QString(), QStringLiteral("a b"), QString() };
    QTest::newRow("empty arguments and blanks") << empties << false << true << 0;

    QTest::newRow("no program") << program(QString()) << false << false << 0;
    QTest::newRow("no program, in Qt's translation") << program(QString()) << true << false << 0;
    QTest::newRow("a missing program") << program(folder + QStringLiteral("/missing")) << false << false << 255;
    QTest::newRow("a bare name that is nowhere")
        << program(QStringLiteral("tendwell-no-such-program")) << false << false << 255;
    Launch onPath = program(QStringLiteral("sh"));
    onPath.arguments = QStringList { QStringLiteral("-c"), QStringLiteral("echo found") };
    QTest::newRow("a bare name found on PATH") << onPath << false << true << 0;
    QTest::newRow("a file that may not be executed")
        << program(folder + QStringLiteral("/plain")) << false << false << 255;
    QTest::newRow("a script without #!") << program(folder + QStringLiteral("/no-interpreter")) << false << false
                                         << 255;
    QTest::newRow("a folder") << program(folder) << false << false << 255;

    Launch inFolder = child(QString());
    inFolder.workingDirectory = folder + QStringLiteral("/work");
    QTest::newRow("a working folder") << inFolder << false << true << 0;
    Launch relative = program(QStringLiteral("./prog"));
    // Only this folder holds prog, so the row starts nothing if the name is resolved against the
    // test's own current folder.
    relative.workingDirectory = folder + QStringLiteral("/work");
    QTest::newRow("a relative program, from the working folder") << relative << false << true << 0;
    Launch missingFolder = child(QString());
    missingFolder.workingDirectory = folder + QStringLiteral("/nowhere");
    QTest::newRow("a missing working folder") << missingFolder << false << false << 255;
    Launch fileAsFolder = child(QString());
    fileAsFolder.workingDirectory = folder + QStringLiteral("/plain");
    QTest::newRow("a file as the working folder") << fileAsFolder << false << false << 255;

    Launch environment = child("--env TW_SET --env HOME");
    // The value holds a blank and a second "=". HOME is asked for but not set, so a child that
    // still inherited the test's environment would give itself away.
    environment.environment = QStringList { QStringLiteral("TW_SET=a b=c") };
    QTest::newRow("an environment of its own") << environment << false << true << 0;
    Launch environmentMissing = program(folder + QStringLiteral("/missing"));
    environmentMissing.environment = QStringList { QStringLiteral("TW_SET=1") };
    QTest::newRow("an environment of its own, a missing program") << environmentMissing << false << false << 255;

    // This process ignores SIGPIPE from the first start on; a child must not.
    Launch ignored = program(QStringLiteral("grep"));
    // grep reads its own status. Signals that are ignored stay ignored across exec, so the line it
    // prints is the mask the child was started with, and the two classes must hand over the same
    // one.
    ignored.arguments = QStringList { QStringLiteral("SigIgn"), QStringLiteral("/proc/self/status") };
    QTest::newRow("the signals a child ignores") << ignored << false << true << 0;
    // Reading it would wait for ever: the input stays open, and nothing comes.
    Launch input = program(QStringLiteral("sh"));
    // With the input open, timeout has to stop cat, and echo prints the status timeout gives for
    // that. With a closed or null input cat would end at once and the printed status would differ.
    input.arguments = QStringList { QStringLiteral("-c"), QStringLiteral("timeout 0.2 cat; echo $?") };
    QTest::newRow("standard input open and empty") << input << false << true << 0;
}

void TestChildProcess::sameAsQProcess()
{
    QFETCH(Launch, launch);
    QFETCH(bool, translated);
    QFETCH(bool, started);
    QFETCH(int, exitCode);

    // Destroying a QTranslator also removes it from the application, so the rows after this one
    // run with Qt's English texts again.
    std::unique_ptr<QTranslator> translator;
    if (translated) {
        translator = std::make_unique<QTranslator>();
        QVERIFY(
            translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::location(QLibraryInfo::TranslationsPath)));
        QCoreApplication::installTranslator(translator.get());
        // Without a translation in effect both classes would return the same English text and the
        // row would pass without testing anything.
        QVERIFY(QCoreApplication::translate("QProcess", "Process crashed") != QLatin1String("Process crashed"));
    }
    const Outcome expected = run<QProcess>(launch);
    const Outcome outcome = run<ChildProcess>(launch);
    QCOMPARE(outcome, expected);
    QCOMPARE(outcome.started, started);
    QCOMPARE(outcome.exitCode, exitCode);
}

// The guard's launcher reports on standard error first, and the program's output may come with the report.
void TestChildProcess::launcherReportBeforeOutput()
{
    // The same steps for either class. The child writes "data" before "P1", so standard output may
    // already be buffered while the report is awaited on the other channel.
    const auto report = [](auto& process) {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        start(process, kChild,
              QStringList { QStringLiteral("--out"), QStringLiteral("data\\n"), QStringLiteral("--err"),
                            QStringLiteral("P1\\n"), QStringLiteral("--sleep"), QStringLiteral("100"),
                            QStringLiteral("--out"), QStringLiteral("more\\n") });
        QStringList seen;
        if (!waitForStarted(process))
            return seen;
        process.setReadChannel(QProcess::StandardError);
        // One wait may bring part of a line or news of the other channel, so it repeats until a
        // whole line is there or the child has ended.
        while (!process.canReadLine() && process.waitForReadyRead(-1)) { }
        seen << QString::fromUtf8(process.readLine());
        process.setReadChannel(QProcess::StandardOutput);
        QByteArray out;
        // Looks at the buffer before waiting: "data" may have arrived during the wait for the
        // report. Waiting first would leave it unread if nothing else came.
        while (process.bytesAvailable() > 0 || process.waitForReadyRead(-1))
            out += process.read(64 * 1024);
        seen << QString::fromUtf8(out) << QString::number(process.exitCode());
        return seen;
    };
    QProcess expected;
    ChildProcess child;
    const QStringList seen = report(child);
    QCOMPARE(seen, report(expected));
    QCOMPARE(seen, (QStringList { "P1\n", "data\nmore\n", "0" }));
}

// A wait that times out says so, and the error stays when the child ends by itself afterwards.
void TestChildProcess::timeoutThenEnd()
{
    const auto observe = [](auto& process) {
        start(process, kChild, QStringList { QStringLiteral("--sleep"), QStringLiteral("1000") });
        QStringList seen;
        seen << QString::number(waitForStarted(process));
        // The child is still silent after 20 ms, so this wait returns false and sets Timedout. The
        // unlimited wait below also returns false, but because the child ended, and error() is
        // recorded again to show that it was not reset.
        seen << QString::number(process.waitForReadyRead(20)) << QString::number(process.error())
             << process.errorString();
        seen << QString::number(process.waitForReadyRead(-1)) << QString::number(process.state())
             << QString::number(process.error()) << QString::number(process.exitCode());
        seen << QString::number(process.waitForFinished(-1));
        return seen;
    };
    QProcess expected;
    ChildProcess child;
    const QStringList seen = observe(child);
    QCOMPARE(seen, observe(expected));
    // Elements 1 to 3 are the timed-out wait, its error and its text. The text is Qt's English
    // one, so no translator may be left installed from an earlier row.
    QCOMPARE(seen.mid(1, 3), (QStringList { "0", QString::number(QProcess::Timedout), "Process operation timed out" }));
}

// A program that closes its output but runs on is waited for until it ends.
void TestChildProcess::closedOutputWaitsForTheEnd()
{
    const auto observe = [](auto& process) {
        // The shell closes both of its output channels at once and lives on for 0.2 seconds.
        // Taking the end of the output for the end of the program would report a running state and
        // no exit code 4.
        start(process, QStringLiteral("sh"),
              QStringList { QStringLiteral("-c"), QStringLiteral("exec >&- 2>&-; sleep 0.2; exit 4") });
        QStringList seen;
        seen << QString::number(waitForStarted(process));
        seen << QString::number(process.waitForReadyRead(-1)) << QString::number(process.state())
             << QString::number(process.exitCode());
        return seen;
    };
    QProcess expected;
    ChildProcess child;
    const QStringList seen = observe(child);
    QCOMPARE(seen, observe(expected));
    QCOMPARE(seen, (QStringList { "1", "0", QString::number(QProcess::NotRunning), "4" }));
}

// A loop reaps when a child's end may be there: one that runs on is left running, with its output, and reaped once it
// has ended.
void TestChildProcess::reapLeavesARunningChild()
{
    // No QProcess beside it here: outputFd(), endFd() and reap() are for a caller with a poll loop
    // of its own.
    ChildProcess child;
    // exec puts sleep in the shell's place under the same process id, so the signal below reaches
    // the process that would otherwise keep the output open.
    start(child, QStringLiteral("sh"),
          QStringList { QStringLiteral("-c"), QStringLiteral("echo early; exec sleep 10") });
    QVERIFY(waitForStarted(child));
    pollfd output { child.outputFd(), POLLIN, 0 };
    // One ready descriptor means that "early" has been written; 0 would be the 10 second limit
    // running out.
    QCOMPARE(::poll(&output, 1, 10000), 1);
    // Called too early on purpose: nothing has ended yet, so state, process id and pending output
    // must stay as they are.
    child.reap();
    QCOMPARE(child.state(), QProcess::Running);
    QVERIFY(child.processId() > 0);
    QVERIFY(!child.hasExited());
    ::kill(pid_t(child.processId()), SIGTERM);
    pollfd end { child.endFd(), POLLIN, 0 };
    QCOMPARE(::poll(&end, 1, 10000), 1);
    child.reap();
    QCOMPARE(child.state(), QProcess::NotRunning);
    // Ended by a signal, which counts as a crash even though the test sent it.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // Output that was never read before the end is still there after the child has been reaped.
    QCOMPARE(takeAll(child), QByteArray("early\n"));
}

QTEST_GUILESS_MAIN(TestChildProcess)

#include "tst_childprocess.moc"
