/*
 * Drives a ServiceManage with real child processes and compares what it reports, logs and leaves
 * running with what each test expects. A test registers a service with add, starts it by id, polls
 * with the QTRY macros because the runs go on in other processes and threads, then compares the
 * recorded events. Most services run a test child whose arguments script what it prints, what it
 * waits for and how it ends. A file named "go" in the temporary folder is the usual way to release
 * a waiting child. Folder, manager and recorder are new for each data row, while the log capture
 * is shared and cleared between rows.
 */
#include "ChildProcesses.h"
#include "EventRecorder.h"
#include "ServiceManage.h"
#include "support/FileContent.h"
#include "support/LogCapture.h"
#include "support/ProcStatus.h"
#include "support/Processes.h"
#include "support/Sanitizers.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <vector>

namespace
{

// Text of the line that opens a run, reported just before the started event. It is compared whole.
const QString kStarted = QStringLiteral("程序启动");

// Builds the line that closes a run, code first and reason second: exitText(3, "正常退出") gives
// "程序退出，退出代码:3 正常退出". For a run ended by a signal the code is the signal's number, as with SIGTERM
// and SIGSEGV below.
QString exitText(int code, const QString& error)
{
    return QStringLiteral("程序退出，退出代码:%1 %2").arg(code).arg(error);
}

} // namespace

// Qt Test runs the private slots in the order declared here and feeds a test the rows of the slot
// with the same name plus _data. init and cleanup run around each row, so rows share no files and
// no services.
class TestServiceManage : public QObject
{
    Q_OBJECT

private slots:
    // Created once, before the first test, so init only has to clear what was captured.
    void initTestCase() { m_log = std::make_unique<LogCapture>(); }
    void init();
    void cleanup();

    void startAndStopReportInOrder();
    void outputLines_data();
    void outputLines();
    void promptShownWhileTheProgramWaits();
    void unfinishedLineIsWholeAtTheRunsEnd();
    void aCrashIsNamedAsOne();
    void aTerminalShowsLinesAsTheyArePrinted();
    void escapeSequencesAreStripped();
    void aColourLeftSetColoursTheNextReads();
    void restartComesAfterThePause();
    void arguments_data();
    void arguments();
    void programResolution_data();
    void programResolution();
    void programThatCannotStart_data();
    void programThatCannotStart();
    void restartsUntilStoppedInPause();
    void supervisorKilledLeavesNoProcess_data();
    void supervisorKilledLeavesNoProcess();
    void editAutorestartOffMidRun();
    void deleteWhileActive_data();
    void deleteWhileActive();
    void startWhileRunningIsIgnored();
    void startDuringPauseKeepsOneRunner();
    void stopBeforeFirstRunLaunchesNothing();
    void deletedByADirectReceiverOfItsEnd();
    void processTreeEnds_data();
    void processTreeEnds();
    void floodKeepsEveryLineInOrder();
    void fileSideReportsFailure();

private:
    ServiceInfo add(const ServiceInfo& info);
    ServiceInfo treeService(const QString& launch, const QString& leaderRest) const;
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // True once the log holds the given number of "process exit" lines. That line is written when
    // a runner ends, not when a run ends: a service that ran twice before its stop still gives
    // one. init clears the log, so earlier tests do not count.
    bool runnerEnded(int count = 1) const
    {
        return LogCapture::countContaining(QStringLiteral("process exit")) >= count;
    }
    int count(const QString& event) const { return m_events->count(event); }

    // Members are destroyed in reverse order, so the capture outlives the manager even when
    // cleanup did not get to run.
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ServiceManage> m_manage;
    std::unique_ptr<EventRecorder> m_events;
};

// The order matters: the configuration file must exist before loadConfig reads it, and the
// recorder needs a manager to attach to. A failed check returns at once, and Qt Test then skips
// the test itself.
void TestServiceManage::init()
{
    LogCapture::clear();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("etc")));
    // An empty object is a valid configuration without services, so each test starts from an empty
    // service map.
    QVERIFY(writeFile(path(QStringLiteral("etc/service.conf")), "{}\n"));
    m_manage = std::make_unique<ServiceManage>(m_dir->path());
    QVERIFY(m_manage->loadConfig());
    m_events = std::make_unique<EventRecorder>(*m_manage);
}

// The manager goes first because destroying it ends the children it still runs, and those may use
// files in the folder. Resetting an empty pointer does nothing, so a test may have dropped the
// manager or the recorder itself.
void TestServiceManage::cleanup()
{
    m_manage.reset();
    m_events.reset();
    m_dir.reset();
}

// Hands the info back so that a test can build, register and keep it as a constant in one
// expression. The result of addService is not looked at here; fileSideReportsFailure checks it.
ServiceInfo TestServiceManage::add(const ServiceInfo& info)
{
    m_manage->addService(info);
    return info;
}

void TestServiceManage::startAndStopReportInOrder()
{
    // The doubled backslash leaves \n as two characters in the argument, which the child turns
    // into a line end. Sleeping for -1 keeps it running until the stop. The last argument asks for
    // automatic restart, so the test also shows that a stop overrules it.
    const ServiceInfo info
        = add(childService(QStringLiteral("svc"), QStringLiteral("--out ready\\n --sleep -1"), true));
    m_manage->startService(info.id);
    QTRY_VERIFY(m_events->contains(EventRecorder::out(info.name, QStringLiteral("ready"))));
    QVERIFY(m_manage->serviceMap().value(info.id).running);

    m_manage->stopService(info.id);
    QTRY_VERIFY(runnerEnded());
    // The log line and the recorded events are separate signs of the end, so the wait covers both.
    // Five is the length of the list below.
    QTRY_COMPARE(m_events->events().size(), 5);
    const QStringList expected {
        EventRecorder::out(info.name, kStarted),
        EventRecorder::started(info.id),
        EventRecorder::out(info.name, QStringLiteral("ready")),
        // Asked to end, it ended by the default action of SIGTERM: a stop, not a crash.
        EventRecorder::out(info.name, exitText(SIGTERM, QStringLiteral("已停止"))),
        EventRecorder::exited(info.id),
    };
    QCOMPARE(m_events->events(), expected);
    const ServiceInfo after = m_manage->serviceMap().value(info.id);
    // Despite the automatic restart, a stopped service neither runs, nor waits for a restart, nor
    // counts as switched on.
    QVERIFY(!after.running);
    QVERIFY(!after.restartPending);
    QVERIFY(!m_manage->isSwitchedOn(info.id));

    // Strings are logged inside double quotes, so the patterns carry them too.
    const QString quotedId = QStringLiteral("\"%1\"").arg(info.id);
    QVERIFY(LogCapture::countContaining(QStringLiteral("Start Service: ") + quotedId) > 0);
    QVERIFY(LogCapture::countContaining(QStringLiteral("exe path= \"%1\"").arg(info.bin)) > 0);
    QVERIFY(LogCapture::countContaining(QStringLiteral("Stop Service: ") + quotedId) > 0);
    QVERIFY(LogCapture::countContaining(QStringLiteral("\"ready\"")) > 0);
}

// Each row gives the child's script, the encoding set for the service, and the exact lines that
// must be reported.
void TestServiceManage::outputLines_data()
{
    QTest::addColumn<QString>("args");
    QTest::addColumn<QString>("encode");
    QTest::addColumn<QStringList>("lines");

    // Only \n ends a line. The \r before it stays part of the text, hence "a\r" and not "a".
    QTest::newRow("two lines in one write") << "--out a\\r\\nb\\r\\n"
                                            << "UTF-8" << QStringList { "a\r", "b\r" };
    QTest::newRow("empty lines dropped, last line without line end kept") << "--out a\\n\\n\\nb"
                                                                          << "UTF-8" << QStringList { "a", "b" };
    // The two writes are apart in time, so the first read ends in the middle of the line. The
    // pieces have to be joined before the line is reported.
    QTest::newRow("line split between writes") << "--out hel --sleep 1 --out lo\\n"
                                               << "UTF-8" << QStringList { "hello" };
    QTest::newRow("standard error merged") << "--out one\\n --err two\\n"
                                           << "UTF-8" << QStringList { "one", "two" };
    QTest::newRow("GBK read as GBK") << "--hex d6d0cec40a"
                                     << "GBK" << QStringList { QStringLiteral("中文") };
    // None of the four bytes before the line end forms a valid UTF-8 sequence with the byte after
    // it, so each becomes one replacement character, four in all.
    QTest::newRow("GBK read as UTF-8") << "--hex d6d0cec40a"
                                       << "UTF-8" << QStringList { QString(4, QChar::ReplacementCharacter) };
    // The first read ends after one byte of a two-byte character. The decoder must keep that byte
    // for the next read; decoding each read by itself would give broken text.
    QTest::newRow("GBK character split between writes") << "--hex d6 --sleep 20 --hex d0cec40a"
                                                        << "GBK" << QStringList { QStringLiteral("中文") };
    // Here the cut comes after the second byte of a three-byte character, so two bytes have to be
    // carried over.
    QTest::newRow("UTF-8 character split between writes") << "--hex e4b8 --sleep 20 --hex ade696870a"
                                                          << "UTF-8" << QStringList { QStringLiteral("中文") };
}

// The exited event comes after the run's last output, so once it is recorded the list of lines is
// complete. programLines leaves out the supervisor's own start and exit lines.
void TestServiceManage::outputLines()
{
    QFETCH(QString, args);
    QFETCH(QString, encode);
    QFETCH(QStringList, lines);

    ServiceInfo info = childService(QStringLiteral("svc"), args);
    info.encode = encode;
    add(info);
    m_manage->startService(info.id);
    QTRY_VERIFY(m_events->contains(EventRecorder::exited(info.id)));
    QCOMPARE(m_events->programLines(info.name), lines);
}

void TestServiceManage::promptShownWhileTheProgramWaits()
{
    // The line end comes only once the test has seen the prompt, which only a pause in the output can show.
    const QString go = path(QStringLiteral("go"));
    // A space separates arguments, so spaces inside the printed text are written as \s: the child
    // prints "step 1 ... " and stops there without a line end.
    const ServiceInfo info = add(childService(
        QStringLiteral("svc"), QStringLiteral("--out step\\s1\\s...\\s --wait-file %1 --out done\\n").arg(go)));
    m_manage->startService(info.id);
    QTRY_VERIFY(m_events->contains(EventRecorder::part(info.name, QStringLiteral("step 1 ... "))));
    QVERIFY(!m_events->contains(EventRecorder::exited(info.id)));
    // The prompt has been shown as a part but must not count as a line yet, or it would appear
    // twice once its line end arrives.
    QVERIFY(m_events->programLines(info.name).isEmpty());
    QVERIFY(writeFile(go, "go"));
    QTRY_VERIFY(m_events->contains(EventRecorder::exited(info.id)));
    // Once, whole: in its file as in every receiver of the lines.
    QCOMPARE(m_events->programLines(info.name), QStringList { QStringLiteral("step 1 ... done") });
}

// Follows "b" through a run: it has no line end, so the pause after it shows it as a part. Then
// "c" arrives and the child exits, still without a line end, and the end of the run completes the
// line as "bc". "a" had its line end and is reported at once.
void TestServiceManage::unfinishedLineIsWholeAtTheRunsEnd()
{
    const ServiceInfo info
        = add(childService(QStringLiteral("svc"), QStringLiteral("--out a\\nb --sleep 200 --out c --exit 4")));
    m_manage->startService(info.id);
    QTRY_VERIFY(m_events->contains(EventRecorder::exited(info.id)));
    QVERIFY(m_events->contains(EventRecorder::part(info.name, QStringLiteral("b"))));
    QCOMPARE(m_events->programLines(info.name), (QStringList { QStringLiteral("a"), QStringLiteral("bc") }));
}

// The counterpart to the SIGTERM end in startAndStopReportInOrder: nobody asked for this end, so
// the signal counts as a crash and the exit is not marked as requested.
void TestServiceManage::aCrashIsNamedAsOne()
{
    const ServiceInfo info = add(childService(QStringLiteral("svc"), QStringLiteral("--crash")));
    m_manage->startService(info.id);
    QTRY_VERIFY(m_events->contains(EventRecorder::exited(info.id)));
    QVERIFY(m_events->contains(EventRecorder::out(info.name, exitText(SIGSEGV, QStringLiteral("Process crashed")))));
    const ServiceStatus status = m_manage->status(info.id);
    QVERIFY(status.lastExitCrashed);
    QVERIFY(!status.lastExitRequested);
}

void TestServiceManage::aTerminalShowsLinesAsTheyArePrinted()
{
    // Python without -u buffers a pipe until it exits; on a terminal each line goes as it is printed.
    const QString go = path(QStringLiteral("go"));
    // The script reports whether standard output and input are terminals, whether it leads its own
    // session, and the terminal size. The fallback of (0, 0) would show up if no size could be
    // found. The long sleep at the end keeps the run going after "second" is printed.
    writeFile(path(QStringLiteral("p.py")),
              QStringLiteral("import os, time, shutil\n"
                             "print('first', os.isatty(1), os.isatty(0), os.getsid(0) == os.getpid(),\n"
                             "      shutil.get_terminal_size((0, 0)))\n"
                             "while not os.path.exists('%1'): time.sleep(0.02)\n"
                             "print('second')\n"
                             "time.sleep(30)\n")
                  .arg(go)
                  .toUtf8());
    // The script's path is the only argument. Arguments are split at spaces, so the path must not
    // contain one.
    ServiceInfo info = childService(QStringLiteral("svc"), path(QStringLiteral("p.py")));
    info.bin = QStandardPaths::findExecutable(QStringLiteral("python3"));
    // Runs the program on a terminal instead of a pipe; the True values and the size of 200 by 50
    // expected below depend on it.
    info.settings.tty = true;
    add(info);
    m_manage->startService(info.id);
    QTRY_VERIFY(m_events->contains(
        EventRecorder::out(info.name, QStringLiteral("first True True True os.terminal_size(columns=200, lines=50)"))));
    QVERIFY(writeFile(go, "go"));
    QTRY_VERIFY(m_events->contains(EventRecorder::out(info.name, QStringLiteral("second"))));
    // Still running, so "second" arrived when it was printed and was not flushed by the
    // interpreter's exit.
    QVERIFY(!m_events->contains(EventRecorder::exited(info.id)));
    m_manage->stopService(info.id);
    QTRY_VERIFY(m_events->contains(EventRecorder::exited(info.id)));
}

// ls colours an executable file even when it writes to a pipe, because of --color=always. The file
// may be empty: only its name and its execute permission count.
void TestServiceManage::escapeSequencesAreStripped()
{
    QDir().mkpath(path(QStringLiteral("listed")));
    writeFile(path(QStringLiteral("listed/run.sh")), "");
    QFile::setPermissions(path(QStringLiteral("listed/run.sh")), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    ServiceInfo info = childService(QStringLiteral("svc"), QStringLiteral("--color=always ") + path("listed"));
    info.bin = QStandardPaths::findExecutable(QStringLiteral("ls"));
    add(info);
    // The direct connection runs the lambda on the thread that emits, so the test's thread and the
    // lambda share these variables under the mutex.
    std::mutex mutex;
    QByteArray printed;
    ColourSpans colours;
    connect(
        m_manage.get(), &ServiceManage::sigOutput, this,
        [&](const OutputBlock& block) {
            const std::lock_guard<std::mutex> lock(mutex);
            // The supervisor's start and exit texts come through the same signal with another kind
            // and would spoil the byte comparison.
            if (block.kind != OutputBlock::Kind::Output)
                return;
            printed += block.utf8;
            colours += block.colours;
        },
        Qt::DirectConnection);
    m_manage->startService(info.id);
    QTRY_VERIFY(m_events->contains(EventRecorder::exited(info.id)));
    QCOMPARE(m_events->programLines(info.name), QStringList { QStringLiteral("run.sh") });
    // Plain for the files and the API, its colour beside it for the page: an executable is bold green.
    const std::lock_guard<std::mutex> lock(mutex);
    QCOMPARE(printed, QByteArray("run.sh\n"));
    QCOMPARE(colours.size(), 1);
    QCOMPARE(colours.at(0).line, 0);
    QCOMPARE(colours.at(0).start, 0);
    QCOMPARE(colours.at(0).length, 6);
    QCOMPARE(int(colours.at(0).colour), 3);
    QVERIFY(colours.at(0).bold);
}

// As on a terminal, a colour set and not reset goes on into the reads that follow, also past a prompt shown early,
// until the program resets it.
void TestServiceManage::aColourLeftSetColoursTheNextReads()
{
    // Each out call flushes and then sleeps, so each text arrives as a read of its own and the
    // prompt stands long enough to be shown early. The colour is set to 35 before "first", to 32
    // after "prompt ", and reset before "plain".
    writeFile(path(QStringLiteral("p.py")),
              "import sys, time\n"
              "def out(text):\n"
              "    sys.stdout.write(text); sys.stdout.flush(); time.sleep(0.4)\n"
              "out('\\x1b[35mfirst\\n')\n"
              "out('prompt \\x1b[32m')\n"
              "out('answered\\n')\n"
              "out('\\x1b[0mplain\\n')\n");
    ServiceInfo info = childService(QStringLiteral("svc"), path(QStringLiteral("p.py")));
    info.bin = QStandardPaths::findExecutable(QStringLiteral("python3"));
    add(info);
    std::mutex mutex;
    QStringList whole;
    QStringList partial;
    // Turns a block into text that is easy to compare: the trimmed text, a space, then each span
    // as line:start+length:colour. The space is added even without spans, which is why "plain "
    // ends in one.
    const auto described = [](const OutputBlock& block) {
        QStringList spans;
        for (const ColourSpan& span : block.colours)
            spans << QStringLiteral("%1:%2+%3:%4").arg(span.line).arg(span.start).arg(span.length).arg(span.colour);
        return QString::fromUtf8(block.utf8).trimmed() + QLatin1Char(' ') + spans.join(QLatin1Char(' '));
    };
    connect(
        m_manage.get(), &ServiceManage::sigOutput, this,
        [&](const OutputBlock& block) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (block.kind == OutputBlock::Kind::Output)
                whole << described(block);
        },
        Qt::DirectConnection);
    // Early prompts have their own signal, so they are gathered apart from the whole lines.
    connect(
        m_manage.get(), &ServiceManage::sigPartialLine, this,
        [&](const OutputBlock& block) {
            const std::lock_guard<std::mutex> lock(mutex);
            partial << described(block);
        },
        Qt::DirectConnection);
    m_manage->startService(info.id);
    // The script's four sleeps of 0.4 seconds add up to 1.6 seconds, and the interpreter's start
    // comes on top, so the limit is longer than the default.
    QTRY_VERIFY_WITH_TIMEOUT(m_events->contains(EventRecorder::exited(info.id)), 10000);
    const std::lock_guard<std::mutex> lock(mutex);
    // Colour 35 is reported as 6 and 32 as 3. "first" takes 6. The next read starts with 6 still
    // set, so "prompt " has it for 7 characters. "answered" then has 3 from character 7 for 8
    // characters, and the reset leaves "plain" without a span.
    QCOMPARE(whole, (QStringList { "first 0:0+5:6", "prompt answered 0:0+7:6 0:7+8:3", "plain " }));
    // The prompt is shown once, with the colour carried over from the read before. Showing it
    // early must not use up that colour, since the whole line above needs it again.
    QCOMPARE(partial, QStringList { "prompt 0:0+7:6" });
}

// Records each state change with its time and measures the gap between the first end and the
// second start.
void TestServiceManage::restartComesAfterThePause()
{
    using Clock = std::chrono::steady_clock;
    const ServiceInfo info = add(childService(QStringLiteral("svc"), QStringLiteral("--exit 0"), true));
    std::mutex mutex;
    std::vector<std::pair<ProcessState, Clock::time_point>> states;
    connect(
        m_manage.get(), &ServiceManage::sigProcessStateEvent, this,
        [&](const QString&, ProcessState state) {
            const std::lock_guard<std::mutex> lock(mutex);
            // The time is taken on the emitting thread, inside the signal. A queued connection
            // would add the delay of the test's event loop to the measurement.
            states.emplace_back(state, Clock::now());
        },
        Qt::DirectConnection);
    m_manage->startService(info.id);
    QTRY_VERIFY_WITH_TIMEOUT(count(EventRecorder::started(info.id)) == 2, 10000);
    m_manage->stopService(info.id);
    QTRY_VERIFY(runnerEnded());

    const std::lock_guard<std::mutex> lock(mutex);
    // Started, exited, started is the least there can be. The stop may add the end of the second
    // run, so the size is not compared exactly.
    QVERIFY(states.size() >= 3);
    QCOMPARE(states[1].first, ProcessExited);
    QCOMPARE(states[2].first, ProcessStarted);
    const auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(states[2].second - states[1].second);
    // The pause runs from the end of one run to the launch of the next; a clock tick is all it may lose.
    QVERIFY2(pause.count() >= ServiceManage::kRestartPauseMs - 5, qPrintable(QString::number(pause.count())));
}

void TestServiceManage::arguments_data()
{
    QTest::addColumn<QString>("args");
    QTest::addColumn<QStringList>("lines");

    // The text is split at each single space: "a  b" gives "a", "" and "b", hence argc=3.
    QTest::newRow("two spaces make an empty argument") << "a  b" << QStringList { "argc=3", "arg=a", "arg=", "arg=b" };
    // Splitting an empty text would normally give one empty string. The service must start with no
    // argument at all instead.
    QTest::newRow("no text, no argument") << "" << QStringList { "argc=0" };
    // Quotes do not group: the text is still cut at the space, and both halves keep their quote
    // character.
    QTest::newRow("quotes are plain text") << "\"x y\"" << QStringList { "argc=2", "arg=\"x", "arg=y\"" };
}

void TestServiceManage::arguments()
{
    QFETCH(QString, args);
    QFETCH(QStringList, lines);

    const ServiceInfo info = add(childService(QStringLiteral("svc"), args));
    m_manage->startService(info.id);
    QTRY_VERIFY(m_events->contains(EventRecorder::exited(info.id)));
    // The child's first line is its working directory, which programResolution checks, so it is
    // skipped here.
    QCOMPARE(m_events->programLines(info.name).mid(1), lines);
}

// Each row names a way to find the program and the mark the log shows for it. The two ways that
// give a usable path share one mark; the lookup by name in the application folder has another.
void TestServiceManage::programResolution_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("mark");

    QTest::newRow("absolute path") << "absolute"
                                   << "=== ";
    QTest::newRow("relative to the current directory") << "relative"
                                                       << "=== ";
    QTest::newRow("name in the application folder") << "appdir"
                                                    << "+++ ";
}

void TestServiceManage::programThatCannotStart_data()
{
    QTest::addColumn<QString>("bin");
    QTest::addColumn<QString>("error");

    // Exit code and text are what Qt gives on Linux for a launch that fails.
    QTest::newRow("missing") << "no-such-program"
                             << "execvp: No such file or directory";
    // init creates this file without execute permission, so the lookup in the application folder
    // finds it and only the launch fails.
    QTest::newRow("not executable") << "etc/service.conf"
                                    << "execvp: Permission denied";
    // Executable, but no format the system can run: nothing runs, so it is no run that exits with 127.
    QTest::newRow("script without #!") << "no-interpreter"
                                       << "execvp: Exec format error";
}

void TestServiceManage::programThatCannotStart()
{
    QFETCH(QString, bin);
    QFETCH(QString, error);

    // Rows are filled in before init makes the folder, so the row can only hold a name and the
    // script is written here.
    if (bin == QLatin1String("no-interpreter")) {
        QVERIFY(writeFile(path(bin), "echo started\n"));
        QVERIFY(QFile::setPermissions(path(bin), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    ServiceInfo info = childService(QStringLiteral("svc"), QString());
    info.bin = bin;
    add(info);
    m_manage->startService(info.id);
    QTRY_VERIFY(runnerEnded());
    // Even a launch that fails is reported as a full run: started first, then the exit text with
    // code 255, then exited. No restart is asked for, so nothing follows these four events.
    QTRY_COMPARE(m_events->events().size(), 4);
    const QStringList expected {
        EventRecorder::out(info.name, kStarted),
        EventRecorder::started(info.id),
        EventRecorder::out(info.name, exitText(255, error)),
        EventRecorder::exited(info.id),
    };
    QCOMPARE(m_events->events(), expected);
}

// A program must run in the folder it was found in. Each row sets up one way of finding it and
// works out the folder the child should name as its working directory.
void TestServiceManage::programResolution()
{
    QFETCH(QString, where);
    QFETCH(QString, mark);

    // The current directory belongs to the whole test process, so it is put back before the
    // comparisons, which return at once when they fail.
    const QString previousDir = QDir::currentPath();
    ServiceInfo info = childService(QStringLiteral("svc"), QString());
    QString expectedDir = QFileInfo(info.bin).absolutePath();
    if (where == QLatin1String("relative")) {
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("cwd/sub")));
        // The copy lies below "cwd", which becomes the current directory, so "sub/prog" leads to
        // it from there and not from the application folder.
        QVERIFY(QFile::copy(info.bin, path(QStringLiteral("cwd/sub/prog"))));
        QVERIFY(QDir::setCurrent(path(QStringLiteral("cwd"))));
        info.bin = QStringLiteral("sub/prog");
        expectedDir = path(QStringLiteral("cwd/sub"));
    } else if (where == QLatin1String("appdir")) {
        // The folder handed to the ServiceManage is its application folder, so a bare name has to
        // be found there.
        QVERIFY(QFile::copy(info.bin, path(QStringLiteral("prog"))));
        info.bin = QStringLiteral("prog");
        expectedDir = m_dir->path();
    }
    add(info);
    m_manage->startService(info.id);
    QTRY_VERIFY(m_events->contains(EventRecorder::exited(info.id)));
    QDir::setCurrent(previousDir);

    // value(0) gives an empty string when there is no line, so a child that printed nothing fails
    // the comparison instead of ending the test program.
    QCOMPARE(m_events->programLines(info.name).value(0), QStringLiteral("cwd=") + expectedDir);
    // The mark ends in a space of its own and the pattern adds another, so the logged line has two
    // spaces before the program. Trimming the mark in the data would break the match.
    QVERIFY(LogCapture::countContaining(QStringLiteral("\"%1\" %2 \"%3\"").arg(expectedDir, mark, info.bin)) > 0);
    QVERIFY(m_events->contains(EventRecorder::out(info.name, exitText(0, QStringLiteral("正常退出")))));
}

// A service whose leader writes the pid file "leader" and starts a grandchild that writes "grandchild", then runs
// leaderRest: the test child itself, a script run by a shell found on PATH, or the child with a grandchild that
// leaves the leader's session and process group.
ServiceInfo TestServiceManage::treeService(const QString& launch, const QString& leaderRest) const
{
    const QString child = QStringLiteral(TENDWELL_CHILD_PATH);
    // The leader's path fills %1 here. %2 and %3 stay open for the kind of grandchild and its pid
    // file, which gives "--pid-file LEADER --spawn GRANDCHILD ".
    const QString tree = QStringLiteral("--pid-file %1 --%2 %3 ").arg(path("leader"));
    if (launch == QLatin1String("program"))
        return childService(QStringLiteral("svc"), tree.arg(QStringLiteral("spawn"), path("grandchild")) + leaderRest);
    if (launch == QLatin1String("escaping grandchild"))
        return childService(QStringLiteral("svc"), tree.arg(QStringLiteral("escape"), path("grandchild")) + leaderRest);
    // The shell is the leader and writes its own pid. Writing to a .tmp file and renaming it makes
    // the pid file appear complete, so a reader never sees half a number. The grandchild runs in
    // the background without end, while the last command holds the shell until leaderRest is done.
    const QString script = QStringLiteral("echo $$ > %1.tmp && mv %1.tmp %1\n%2 --pid-file %3 --sleep -1 &\n%2 %4\n")
                               .arg(path("leader"), child, path("grandchild"), leaderRest);
    writeFile(path("run.sh"), script.toUtf8());
    ServiceInfo info = childService(QStringLiteral("svc"), path("run.sh"));
    // Without a folder in the name, the shell has to be found through PATH.
    info.bin = QStringLiteral("sh");
    return info;
}

// Two full runs with a stop in the second pause. The unknown encoding falls back to UTF-8, so the
// two bytes c3 a9 still come out as "é".
void TestServiceManage::restartsUntilStoppedInPause()
{
    ServiceInfo info = childService(QStringLiteral("svc"), QStringLiteral("--hex c3a90a --exit 3"), true);
    info.encode = QStringLiteral("no-such-codec");
    add(info);
    m_manage->startService(info.id);
    QTRY_VERIFY_WITH_TIMEOUT(count(EventRecorder::exited(info.id)) == 2, 10000);
    // The runner now waits out its pause; a stop must end it there.
    m_manage->stopService(info.id);
    QTRY_VERIFY(runnerEnded());
    QCOMPARE(count(EventRecorder::started(info.id)), 2);

    const QStringList run {
        EventRecorder::out(info.name, kStarted),
        EventRecorder::started(info.id),
        EventRecorder::out(info.name, QStringLiteral("é")),
        EventRecorder::out(info.name, exitText(3, QStringLiteral("正常退出"))),
        EventRecorder::exited(info.id),
    };
    // Comparing the complete list also shows that the pause and the stop add no event of their
    // own.
    QCOMPARE(m_events->events(), run + run);
    // Logged once although the service ran twice, so a service that restarts does not fill the log
    // with it.
    QCOMPARE(LogCapture::countContaining(QStringLiteral("unknown encode")), 1);
}

void TestServiceManage::supervisorKilledLeavesNoProcess_data()
{
    QTest::addColumn<QString>("launch");
    for (const char* launch : { "program", "shell on PATH", "escaping grandchild" })
        QTest::newRow(launch) << launch;
}

// The supervisor runs in a process of its own because it is to be killed outright. No code of its
// own can run after that, so the children's end has to be arranged before.
void TestServiceManage::supervisorKilledLeavesNoProcess()
{
    QFETCH(QString, launch);

    const ServiceInfo info = treeService(launch, QStringLiteral("--sleep -1"));
    // The host reads its services from the file, and autostart makes it launch this one without a
    // call from the test. With autorestart on, a supervisor that survived would start the tree
    // again.
    nlohmann::json service { { "id", "{a}" },
                             { "name", "svc" },
                             { "bin", info.bin.toStdString() },
                             { "args", info.args.toStdString() },
                             { "encode", "UTF-8" },
                             { "autostart", true },
                             { "autorestart", true } };
    if (launch == QLatin1String("program")) {
        // Found in the application folder, so the candidate path is the one the log shows.
        QVERIFY(QFile::copy(QStringLiteral(TENDWELL_CHILD_PATH), path(QStringLiteral("prog"))));
        service["bin"] = "prog";
    }
    // The inner braces make an array with one element: {"service": [{...}]}.
    const nlohmann::json config { { "service", { service } } };
    QVERIFY(writeFile(path(QStringLiteral("etc/service.conf")), QByteArray::fromStdString(config.dump())));

    QProcess host;
    host.setProcessChannelMode(QProcess::SeparateChannels);
    host.start(QStringLiteral(TENDWELL_SUPERVISOR_HOST_PATH), { m_dir->path() });
    QVERIFY(host.waitForStarted());
    QTRY_VERIFY(readPid(path("leader")) > 0 && readPid(path("grandchild")) > 0);
    const qint64 leader = readPid(path("leader"));
    const qint64 grandchild = readPid(path("grandchild"));
    // Without this check, a grandchild that died early would make the test pass for the wrong
    // reason.
    QVERIFY(isAlive(grandchild));

    host.kill();
    QVERIFY(host.waitForFinished());
    QTRY_VERIFY(!isAlive(leader));
    QTRY_VERIFY(!isAlive(grandchild));
    // The candidate path goes to standard output, beside the log.
    const QList<QByteArray> printed = host.readAllStandardOutput().split('\n');
    // The output is raw bytes, so the path is put into the file system's encoding before it is
    // compared.
    if (launch == QLatin1String("program"))
        QVERIFY(printed.contains(QFile::encodeName(path(QStringLiteral("prog")))));
}

// The child waits for "go", so the edit is sure to land in the middle of a run. It takes effect
// when that run ends: the exit line carries the new name, and no second run follows.
void TestServiceManage::editAutorestartOffMidRun()
{
    ServiceInfo info = add(childService(QStringLiteral("svc"), QStringLiteral("--wait-file ") + path("go"), true));
    m_manage->startService(info.id);
    QTRY_VERIFY(m_events->contains(EventRecorder::started(info.id)));

    info.autorestart = false;
    info.name = QStringLiteral("renamed");
    QVERIFY(m_manage->editService(info.id, info));
    QVERIFY(writeFile(path("go"), "go"));
    QTRY_VERIFY(runnerEnded());
    QCOMPARE(count(EventRecorder::started(info.id)), 1);
    QTRY_VERIFY(
        m_events->contains(EventRecorder::out(QStringLiteral("renamed"), exitText(0, QStringLiteral("正常退出")))));
}

void TestServiceManage::deleteWhileActive_data()
{
    QTest::addColumn<bool>("inPause");
    QTest::newRow("mid-run") << false;
    QTest::newRow("mid-pause") << true;
}

// Deleting takes the service out of the map at once but does not kill its run. The child ends by
// itself with code 0, is still reported under its name, and is not restarted. In the pause,
// deleting ends the runner before a second run.
void TestServiceManage::deleteWhileActive()
{
    QFETCH(bool, inPause);

    // In the pause row the child exits at once, and the exited event shows that the pause has
    // begun. Writing "go" then has no effect.
    const QString args = inPause ? QStringLiteral("--exit 0") : QStringLiteral("--wait-file ") + path("go");
    const ServiceInfo info = add(childService(QStringLiteral("svc"), args, true));
    m_manage->startService(info.id);
    QTRY_VERIFY(m_events->contains(inPause ? EventRecorder::exited(info.id) : EventRecorder::started(info.id)));

    QVERIFY(m_manage->deleteService(info.id));
    QVERIFY(!m_manage->serviceMap().contains(info.id));
    QVERIFY(writeFile(path("go"), "go"));
    QTRY_VERIFY(runnerEnded());
    QTRY_VERIFY(m_events->contains(EventRecorder::exited(info.id)));
    QCOMPARE(count(EventRecorder::started(info.id)), 1);
    QVERIFY(m_events->contains(EventRecorder::out(info.name, exitText(0, QStringLiteral("正常退出")))));
}

void TestServiceManage::startWhileRunningIsIgnored()
{
    const ServiceInfo info
        = add(childService(QStringLiteral("svc"), QStringLiteral("--wait-file ") + path("go"), true));
    m_manage->startService(info.id);
    // The second call comes before the run is known to have started, the third while it is
    // running. Both must leave the one runner alone.
    m_manage->startService(info.id);
    QTRY_VERIFY(m_events->contains(EventRecorder::started(info.id)));
    m_manage->startService(info.id);

    m_manage->stopService(info.id);
    QTRY_VERIFY(runnerEnded());
    // Stopping what has stopped ends nothing more.
    m_manage->stopService(info.id);
    // Destroying the manager ends whatever it still runs, so a surplus runner would add its own
    // line to the counts below.
    m_manage.reset();
    QCOMPARE(LogCapture::countContaining(QStringLiteral("Start Service:")), 3);
    QCOMPARE(LogCapture::countContaining(QStringLiteral("process exit")), 1);
    QCOMPARE(count(EventRecorder::started(info.id)), 1);
}

// Two starts in the pause lead to one further run: the first run ends, the start cuts the pause,
// the second run ends, and the stop then finds the runner in its next pause. That makes two runs
// and one runner.
void TestServiceManage::startDuringPauseKeepsOneRunner()
{
    const ServiceInfo info = add(childService(QStringLiteral("svc"), QStringLiteral("--exit 0"), true));
    m_manage->startService(info.id);
    QTRY_VERIFY(m_events->contains(EventRecorder::exited(info.id)));
    m_manage->startService(info.id);
    m_manage->startService(info.id);
    // The start cuts the pause short instead of adding a second runner.
    QTRY_COMPARE(count(EventRecorder::exited(info.id)), 2);

    m_manage->stopService(info.id);
    QTRY_VERIFY(runnerEnded());
    m_manage.reset();
    QCOMPARE(LogCapture::countContaining(QStringLiteral("process exit")), 1);
    QCOMPARE(count(EventRecorder::started(info.id)), 2);
}

void TestServiceManage::stopBeforeFirstRunLaunchesNothing()
{
    const ServiceInfo info = add(childService(QStringLiteral("svc"), QStringLiteral("--exit 0"), true));
    m_manage->startService(info.id);
    m_manage->stopService(info.id);
    QTRY_VERIFY(runnerEnded());
    // Either the stop came first and nothing ran, or it ended the one run that had begun.
    QTRY_COMPARE(count(EventRecorder::started(info.id)), count(EventRecorder::exited(info.id)));
    QVERIFY(count(EventRecorder::started(info.id)) <= 1);

    // Both calls must cope with an id that is not in the map; the log names the id.
    m_manage->stopService(QStringLiteral("{unknown}"));
    m_manage->startService(QStringLiteral("{unknown}"));
    QVERIFY(LogCapture::countContaining(QStringLiteral("no app found: \"{unknown}\"")) > 0);
}

void TestServiceManage::deletedByADirectReceiverOfItsEnd()
{
    // A receiver on the loop's thread may act on the service whose status it is told of, even delete it.
    const ServiceInfo info = add(childService(QStringLiteral("svc"), QStringLiteral("--exit 0"), false));
    connect(
        m_manage.get(), &ServiceManage::sigServiceStatusChanged, this,
        [this](const QString& id, const ServiceStatus& status) {
            // Stopped alone could also describe a service that has not run yet; hasExited narrows
            // it to the end of a run. The service is deleted while the manager is still emitting
            // its status, so the manager must not depend on the entry after the signal.
            if (status.state == ServiceStatus::State::Stopped && status.hasExited)
                m_manage->deleteService(id);
        },
        Qt::DirectConnection);
    m_manage->startService(info.id);
    QTRY_VERIFY(!m_manage->serviceMap().contains(info.id));
    QTRY_VERIFY(runnerEnded());
    QTRY_VERIFY(m_events->contains(EventRecorder::exited(info.id)));
    // The deletion inside the signal was complete: the id is now unknown, and a start only leads
    // to a log entry.
    m_manage->startService(info.id);
    QVERIFY(LogCapture::countContaining(QStringLiteral("no app found: \"%1\"").arg(info.id)) > 0);
}

void TestServiceManage::processTreeEnds_data()
{
    QTest::addColumn<QString>("launch");
    QTest::addColumn<QString>("how");
    // Three launches and three ways to end make nine rows, named like "program, stop".
    for (const char* launch : { "program", "shell on PATH", "escaping grandchild" }) {
        for (const char* how : { "stop", "destroy", "leader exits" })
            QTest::addRow("%s, %s", launch, how) << launch << how;
    }
}

void TestServiceManage::processTreeEnds()
{
    QFETCH(QString, launch);
    QFETCH(QString, how);

    // In the "leader exits" rows only the leader waits for "go". The grandchild sleeps without
    // end, so it can only go if the supervisor ends it after its leader.
    const QString leaderRest = how == QLatin1String("leader exits") ? "--wait-file " + path("go") : "--sleep -1";
    const ServiceInfo info = add(treeService(launch, leaderRest));
    m_manage->startService(info.id);
    QTRY_VERIFY(readPid(path("leader")) > 0 && readPid(path("grandchild")) > 0);
    // Both pids are read while the tree is alive and kept, because the checks below need them
    // after the processes have gone.
    const qint64 leader = readPid(path("leader"));
    const qint64 grandchild = readPid(path("grandchild"));
    QVERIFY(isAlive(leader));
    QVERIFY(isAlive(grandchild));

    if (how == QLatin1String("stop"))
        m_manage->stopService(info.id);
    else if (how == QLatin1String("destroy"))
        m_manage.reset();
    else
        QVERIFY(writeFile(path("go"), "go"));
    QTRY_VERIFY(!isAlive(leader));
    // A signal to the leader's process group would miss the escaping grandchild, so those rows
    // need more than that to pass.
    QTRY_VERIFY(!isAlive(grandchild));
    // Only a stop has this text: after "destroy" there is no manager left to ask, and in the other
    // case the leader ends by itself.
    if (how == QLatin1String("stop")) {
        QTRY_VERIFY(runnerEnded());
        QVERIFY(m_events->contains(EventRecorder::out(info.name, exitText(SIGTERM, QStringLiteral("已停止")))));
    }
}

void TestServiceManage::floodKeepsEveryLineInOrder()
{
#ifdef TENDWELL_SANITIZED
    const int total = 20000;
#else
    // 200000 lines of 7 to 12 bytes each, about 2.3 million bytes.
    const int total = 200000;
#endif
    const ServiceInfo info = add(childService(QStringLiteral("svc"), QStringLiteral("--flood %1").arg(total)));
    // Nothing on the test's side may keep the lines, or the memory check would measure the test.
    m_events.reset();
    // Output lines are also logged, so the capture would keep all of them.
    LogCapture::setRecording(false);
    // Written on the runner's thread and read on the test's, hence atomic.
    std::atomic<int> received { 0 };
    std::atomic<bool> inOrder { true };
    std::atomic<bool> exited { false };
    // Direct, as the window's buffer is fed: the count runs on the runner thread.
    connect(
        m_manage.get(), &ServiceManage::sigConsoleOutput, this,
        [&](const QString&, const QString& text) {
            if (!text.startsWith(QLatin1String("line ")))
                return;
            const int number = ++received;
            if (text != QLatin1String("line ") + QString::number(number))
                inOrder = false;
        },
        Qt::DirectConnection);
    connect(
        m_manage.get(), &ServiceManage::sigProcessStateEvent, this,
        [&](const QString&, ProcessState state) { exited = exited || state == ProcessExited; }, Qt::DirectConnection);

    // VmHWM is the highest resident memory the process has reached, in KiB. It does not fall when
    // memory is freed, so a buffer that held the output only for a while still shows.
    const qint64 before = statusValue("VmHWM");
    m_manage->startService(info.id);
    QTRY_VERIFY_WITH_TIMEOUT(exited, 60000);
    const qint64 growth = statusValue("VmHWM") - before;
    // Ends the emissions before the counters are compared, and before the locals the lambdas refer
    // to go out of scope.
    m_manage.reset();
    // The capture is shared with the tests that follow, which read the log.
    LogCapture::setRecording(true);

    QCOMPARE(received.load(), total);
    QVERIFY(inOrder);
#ifndef TENDWELL_SANITIZED
    // The output is a few megabytes; whatever kept it would show here. Sanitizers keep freed memory around.
    QVERIFY2(growth < 8 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(growth)));
#else
    Q_UNUSED(growth)
#endif
}

// With the configuration file gone, add, edit and delete all return false, yet the services in
// memory still change: the added service is in the map, and the deleted one is gone from it. A
// false result therefore does not mean that nothing happened.
void TestServiceManage::fileSideReportsFailure()
{
    QVERIFY(QFile::remove(path(QStringLiteral("etc/service.conf"))));
    const ServiceInfo info = childService(QStringLiteral("svc"), QString());
    QVERIFY(!m_manage->addService(info));
    QVERIFY(m_manage->serviceMap().contains(info.id));
    QVERIFY(!m_manage->editService(info.id, info));
    QVERIFY(!m_manage->deleteService(info.id));
    QVERIFY(!m_manage->serviceMap().contains(info.id));
}

// Supplies a main with an event loop but no GUI, so the tests need no display. The moc file is
// included because the class with Q_OBJECT is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestServiceManage)
#include "tst_servicemanage.moc"
