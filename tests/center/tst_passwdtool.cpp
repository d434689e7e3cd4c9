/*
 * Runs the real password tool as a separate process and checks its exit code, its output and the
 * accounts file it leaves behind. Most tests feed it through pipes with runTool; the prompt test
 * needs a terminal and uses TerminalSession instead. What the tool wrote is then read back through
 * AccountStore, or through a running ServiceCenter, so both sides must agree on the file. Every
 * test and data row works in its own temporary folder.
 */
#include "AccountStore.h"
#include "ServiceCenter.h"

#include "CenterFiles.h"
#include "FreePort.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <httplib.h>

#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

const QString Tool = QStringLiteral(TENDWELL_PASSWD);

// The outcome of one run. An exitCode of -1 means the tool did not start, did not finish in time
// or crashed, so it matches none of the codes the tests expect.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end with the input on its standard input, and collects both output streams
// apart. A run that times out returns empty output; the process is killed when the QProcess goes
// out of scope.
Run runTool(const QStringList& arguments, const QByteArray& input, const QString& program = Tool,
            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run run;
    if (!process.waitForStarted())
        return run;
    process.write(input);
    // Gives the tool an end of input. Without it a password with no line feed after it would leave
    // the tool waiting for more.
    process.closeWriteChannel();
    if (!process.waitForFinished(30000))
        return run;
    // After a crash exitCode() holds nothing meaningful, so the exit status is asked first.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Runs the tool on a pseudo-terminal, answering each prompt in turn.
class TerminalSession final
{
public:
    // Starts the tool with a new terminal as its standard input, output and error. The strings are
    // all stored before any pointer to them is taken and stay untouched until the exec, so argv
    // remains valid. This is done before the fork, which leaves the child nothing to do but exec.
    explicit TerminalSession(const QStringList& arguments)
    {
        std::vector<QByteArray> storage { QFile::encodeName(Tool) };
        for (const QString& argument : arguments)
            storage.push_back(argument.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& item : storage)
            argv.push_back(item.data());
        // execv finds the end of the arguments by this null.
        argv.push_back(nullptr);
        m_pid = forkpty(&m_master, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            execv(argv[0], argv.data());
            // Reached only when execv failed. The child is still a copy of the test process here,
            // so it must leave without running that process's exit handlers or flushing its
            // buffers.
            _exit(127);
        }
    }
    // Cleans up after a test that returned early from a failed check: a tool still running is
    // killed and waited for, so that no zombie stays. The test on m_pid matters, since kill() with
    // -1 would signal every process the user may signal.
    ~TerminalSession()
    {
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0)
            close(m_master);
    }
    // A copy would kill the same process and close the same descriptor a second time.
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    bool started() const { return m_pid > 0; }
    const QByteArray& output() const { return m_output; }

    // Reads until the text shows up after the part already matched, so an earlier prompt cannot
    // satisfy a later wait. Gives up at the end of the output or after 20 seconds; a last read
    // begun just before that limit can wait 20 seconds more.
    bool waitFor(const QByteArray& text)
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_output.mid(m_consumed).contains(text)) {
            if (timer.hasExpired(20000) || !readSome())
                return false;
        }
        // Moves just past the match; anything that arrived behind it in the same read is kept for
        // the next call.
        m_consumed = m_output.indexOf(text, m_consumed) + text.size();
        return true;
    }
    // Bytes written to the master side reach the tool as if typed, so the line must bring its own
    // line feed.
    void type(const QByteArray& line) { (void)!write(m_master, line.constData(), static_cast<size_t>(line.size())); }
    // Collects the rest of the output, then the exit code, or -1 if a signal ended the tool.
    // Reading comes first because a tool blocked on a full terminal would never exit.
    int finish()
    {
        while (readSome()) { }
        int status = 0;
        waitpid(m_pid, &status, 0);
        // From here the system may give the process number to another process, so the destructor
        // must not signal it.
        m_reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // False at the end of the output (the tool closed the terminal).
    bool readSome()
    {
        pollfd fd { m_master, POLLIN, 0 };
        // Silence for 20 seconds also counts as the end, which keeps a hanging tool from stalling
        // the reads.
        if (poll(&fd, 1, 20000) <= 0)
            return false;
        char buffer[512];
        const ssize_t got = read(m_master, buffer, sizeof buffer);
        // On Linux, reading the master fails with an error, not 0, once the other side is closed,
        // so both mean the end.
        if (got <= 0)
            return false;
        m_output.append(buffer, static_cast<int>(got));
        return true;
    }

    int m_master = -1;
    pid_t m_pid = -1;
    bool m_reaped = false;
    QByteArray m_output;
    // Index into m_output just behind the last text waitFor() matched.
    int m_consumed = 0;
};

} // namespace

class TestPasswdTool : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void setChangeAndDelete();
    void passwordLine_data();
    void passwordLine();
    void tokens();
    void badUse_data();
    void badUse();
    void defaultFile_data();
    void defaultFile();
    void terminalPrompt_data();
    void terminalPrompt();
    void loginRightAfterTheToolWrote();

private:
    // The etc folder is not made by init(), so the tool's first run starts without it.
    QString path() const { return m_dir->filePath(QStringLiteral("etc/accounts.json")); }
    QStringList withFile(QStringList arguments) const { return QStringList { "--file", path() } + arguments; }

    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test calls this before each test function and each data row. Replacing the pointer deletes
// the previous folder with all its files, so no accounts carry over.
void TestPasswdTool::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
}

// One store object is made before the file exists and kept throughout, so each check also proves
// that it notices what another process has written since.
void TestPasswdTool::setChangeAndDelete()
{
    const AccountStore store(path());
    QCOMPARE(runTool(withFile({ "alice" }), "first\n").exitCode, 0);
    QCOMPARE(runTool(withFile({ "bob" }), "b-pass\n").exitCode, 0);
    QVERIFY(store.checkPassword(QStringLiteral("alice"), QStringLiteral("first")));
    struct stat status {
    };
    QCOMPARE(stat(QFile::encodeName(path()).constData(), &status), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner and
    // nothing for others.
    QCOMPARE(status.st_mode & 0777, 0600u);
    QVERIFY(!readFile(path()).contains("first"));

    QCOMPARE(runTool(withFile({ "alice" }), "second\n").exitCode, 0);
    QVERIFY(!store.checkPassword(QStringLiteral("alice"), QStringLiteral("first")));
    QVERIFY(store.checkPassword(QStringLiteral("alice"), QStringLiteral("second")));

    const Run removed = runTool(withFile({ "--delete", "alice" }), QByteArray());
    QCOMPARE(removed.exitCode, 0);
    QVERIFY(!store.checkPassword(QStringLiteral("alice"), QStringLiteral("second")));
    QVERIFY(store.checkPassword(QStringLiteral("bob"), QStringLiteral("b-pass")));
    // Hidden files are listed too, so a temporary or lock file left beside the accounts would fail
    // this.
    QCOMPARE(QDir(m_dir->filePath(QStringLiteral("etc"))).entryList(QDir::Files | QDir::Hidden),
             QStringList { QStringLiteral("accounts.json") });
}

void TestPasswdTool::passwordLine_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("password");
    QTest::newRow("line feed") << QByteArray("pa ss\n") << "pa ss";
    QTest::newRow("carriage return and line feed") << QByteArray("pa ss\r\n") << "pa ss";
    QTest::newRow("no line end") << QByteArray("pa ss") << "pa ss";
    QTest::newRow("first line only") << QByteArray("pa ss\nmore\n") << "pa ss";
    QTest::newRow("UTF-8") << QString::fromUtf8("密码ü\n").toUtf8() << QString::fromUtf8("密码ü");
}

void TestPasswdTool::passwordLine()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, password);
    QCOMPARE(runTool(withFile({ "alice" }), input).exitCode, 0);
    const AccountStore store(path());
    QVERIFY(store.checkPassword(QStringLiteral("alice"), password));
    // Where the input held more than the password, the untrimmed text must not work: for "pa
    // ss\r\n" only "pa ss" may log in. The row without a line end has nothing to tell apart and
    // skips this.
    if (QString::fromUtf8(input) != password)
        QVERIFY(!store.checkPassword(QStringLiteral("alice"), QString::fromUtf8(input)));
}

void TestPasswdTool::tokens()
{
    const AccountStore store(path());
    const Run made = runTool(withFile({ "--token", "desk" }), QByteArray());
    QCOMPARE(made.exitCode, 0);
    // Standard output must hold 64 hex digits and a line feed and nothing else, so that it can be
    // captured as it is.
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{64}\n$")).match(QString::fromLatin1(made.out)).hasMatch(),
             made.out.constData());
    QCOMPARE(made.err, QByteArray());
    const QString token = QString::fromLatin1(made.out).trimmed();
    QVERIFY(store.checkToken(token));
    QVERIFY(!readFile(path()).contains(token.toLatin1()));

    // A second token of the same name replaces the first, and says so apart from the token itself.
    const Run renewed = runTool(withFile({ "--token", "desk" }), QByteArray());
    QCOMPARE(renewed.exitCode, 0);
    QCOMPARE(renewed.err, QByteArray("tendwell-passwd: replaced the token named desk; the old one no longer works\n"));
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}\n$")).match(QString::fromLatin1(renewed.out)).hasMatch());
    QVERIFY(!store.checkToken(token));
    QVERIFY(store.checkToken(QString::fromLatin1(renewed.out).trimmed()));

    const Run other = runTool(withFile({ "--token", "ci" }), QByteArray());
    QCOMPARE(other.err, QByteArray());
    QCOMPARE(runTool(withFile({ "--delete-token", "desk" }), QByteArray()).exitCode, 0);
    QVERIFY(!store.checkToken(QString::fromLatin1(renewed.out).trimmed()));
    // Deleting one name must leave the tokens of other names working.
    QVERIFY(store.checkToken(QString::fromLatin1(other.out).trimmed()));
}

// Code 2 stands for arguments that make no sense together, 1 for a well-formed request that could
// not be carried out. An empty fileContent keeps the valid file that the test makes first.
void TestPasswdTool::badUse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("fileContent");
    QTest::addColumn<int>("exitCode");

    const QByteArray none;
    QTest::newRow("nothing to do") << QStringList() << none << none << 2;
    QTest::newRow("two users") << QStringList { "alice", "bob" } << QByteArray("x\n") << none << 2;
    QTest::newRow("user and token") << QStringList { "alice", "--token", "ci" } << QByteArray("x\n") << none << 2;
    QTest::newRow("delete and delete-token")
        << QStringList { "--delete", "a", "--delete-token", "b" } << none << none << 2;
    QTest::newRow("delete without user") << QStringList { "--delete" } << none << none << 2;
    QTest::newRow("unknown option") << QStringList { "--remove", "alice" } << none << none << 2;
    // withFile() already puts a --file in front, so the one given here is the second.
    QTest::newRow("file twice") << QStringList { "--file", "other.json", "alice" } << QByteArray("x\n") << none << 2;
    QTest::newRow("empty password") << QStringList { "alice" } << QByteArray("\n") << none << 1;
    QTest::newRow("no input") << QStringList { "alice" } << none << none << 1;
    QTest::newRow("delete unknown user") << QStringList { "--delete", "carol" } << none << none << 1;
    QTest::newRow("delete unknown token") << QStringList { "--delete-token", "ci" } << none << none << 1;
    QTest::newRow("broken file") << QStringList { "bob" } << QByteArray("x\n") << QByteArray("{ broken") << 1;
}

// Bad use says why on standard error, fails, and leaves the file as it was.
void TestPasswdTool::badUse()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, fileContent);
    QFETCH(int, exitCode);
    QCOMPARE(runTool(withFile({ "alice" }), "secret\n").exitCode, 0);
    if (!fileContent.isEmpty()) {
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(fileContent);
    }
    // Taken after any broken content is written, so that a damaged file too must come through byte
    // for byte.
    const QByteArray before = readFile(path());

    const Run run = runTool(withFile(arguments), input);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY(run.err.startsWith("tendwell-passwd: "));
    QVERIFY(run.out.isEmpty());
    QCOMPARE(readFile(path()), before);
}

void TestPasswdTool::defaultFile_data()
{
    QTest::addColumn<bool>("etcBeside");
    QTest::addColumn<QString>("folder");
    QTest::newRow("etc/ beside the tool") << true << "bin/etc";
    QTest::newRow("no etc/ beside the tool: the user's folder") << false << "config/Tendwell/etc";
}

// Without --file the tool edits the program's own accounts file, in the folder the program itself would use.
void TestPasswdTool::defaultFile()
{
    QFETCH(bool, etcBeside);
    QFETCH(QString, folder);
    // The tool looks for etc/ beside its own executable, so a copy in the temporary folder lets
    // each row decide whether one is there. The bin folder must exist before the copy, as
    // QFile::copy makes no folders.
    const QString copy = m_dir->filePath(QStringLiteral("bin/tendwell-passwd"));
    QVERIFY(QDir().mkpath(m_dir->filePath(etcBeside ? QStringLiteral("bin/etc") : QStringLiteral("bin"))));
    QVERIFY(QFile::copy(Tool, copy));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Sends the fallback into the temporary folder, away from the real settings of the user
    // running the tests.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
    QCOMPARE(runTool({ "alice" }, "secret\n", copy, environment).exitCode, 0);
    QVERIFY(AccountStore(m_dir->filePath(folder + QStringLiteral("/accounts.json")))
                .checkPassword(QStringLiteral("alice"), QStringLiteral("secret")));
    // Made whole, as the program makes it, so that the program's first start still finds its defaults.
    const QStringList expected
        = etcBeside ? QStringList { "accounts.json" } : QStringList { "accounts.json", "comm.conf", "service.conf" };
    QCOMPARE(QDir(m_dir->filePath(folder)).entryList(QDir::Files, QDir::Name), expected);
    // The user's folder may appear only when it was needed.
    QCOMPARE(QFileInfo::exists(m_dir->filePath(QStringLiteral("config"))), !etcBeside);
}

void TestPasswdTool::terminalPrompt_data()
{
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("same twice") << QByteArray("hidden-pass\n") << 0;
    QTest::newRow("mismatch") << QByteArray("hidden-typo\n") << 1;
}

// On a terminal the password is asked twice and never echoed.
void TestPasswdTool::terminalPrompt()
{
    QFETCH(QByteArray, second);
    QFETCH(int, exitCode);
    TerminalSession session(withFile({ "alice" }));
    QVERIFY(session.started());
    QVERIFY2(session.waitFor("password for alice: "), session.output().constData());
    // Typed only once the prompt is seen: text sent before the tool has turned echo off would be
    // shown by the terminal.
    session.type("hidden-pass\n");
    QVERIFY2(session.waitFor("Retype the password: "), session.output().constData());
    session.type(second);
    QCOMPARE(session.finish(), exitCode);

    // Both typed passwords begin with "hidden", so one search catches an echo of either; finish()
    // has gathered the whole output by now.
    QVERIFY2(!session.output().contains("hidden"), session.output().constData());
    // After a mismatch the first password must not have been stored.
    QCOMPARE(AccountStore(path()).checkPassword(QStringLiteral("alice"), QStringLiteral("hidden-pass")), exitCode == 0);
    if (exitCode != 0)
        QVERIFY(session.output().contains("do not match"));
}

// The center is already answering before alice exists, so the login succeeds only if it picks up
// the tool's change without a restart.
void TestPasswdTool::loginRightAfterTheToolWrote()
{
    const int port = freePort();
    ServiceCenter center(port, m_dir->path());
    QVERIFY(center.start());
    httplib::Client http("127.0.0.1", port);
    QTRY_VERIFY(http.Get("/appinfo"));

    QCOMPARE(runTool(withFile({ "alice" }), "secret\n").exitCode, 0);
    // "secret" enciphered under the default key and vector.
    const auto result
        = http.Post("/client/login",
                    httplib::Params { { "username", "alice" }, { "password", "258a12e9c7d1d0c46f4d07f6d197b355" } });
    // Without a response the result is empty and must not be dereferenced below.
    QVERIFY(result);
    QCOMPARE(result->body, std::string(R"({"code":0,"desc":"ok","rdp_port":0})"));
}

QTEST_GUILESS_MAIN(TestPasswdTool)
#include "tst_passwdtool.moc"
