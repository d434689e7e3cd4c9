#include "ProcessLauncher.h"

#include "CenterFiles.h"
#include "LogCapture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

QString writeScript(const QTemporaryDir& dir, const QString& name, const QString& body)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(QStringLiteral("#!/bin/sh\n%1\n").arg(body).toUtf8());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

} // namespace

class TestProcessLauncher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_log = std::make_unique<LogCapture>(); }
    void init() { LogCapture::clear(); }
    void failures_data();
    void failures();
    void startsDetachedWithoutZombie();
    void passesNoArgumentsAndNoShell();
    void inheritsNoDescriptors();

private:
    std::unique_ptr<LogCapture> m_log;
    QTemporaryDir m_dir;
};

void TestProcessLauncher::failures_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("error");
    QTest::newRow("missing") << "missing-program" << ENOENT;
    QTest::newRow("not executable") << "plain-file" << EACCES;
    QTest::newRow("directory") << "." << EACCES;
}

void TestProcessLauncher::failures()
{
    QFETCH(QString, program);
    QFETCH(int, error);
    QFile plain(m_dir.filePath(QStringLiteral("plain-file")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();

    QCOMPARE(launchProcess(m_dir.filePath(program)), -1);
    QCOMPARE(LogCapture::lines(), QStringList { QStringLiteral("CreateProcess Failed %1").arg(error) });
}

void TestProcessLauncher::startsDetachedWithoutZombie()
{
    const QString pidFile = m_dir.filePath(QStringLiteral("pid"));
    const QString program
        = writeScript(m_dir, QStringLiteral("sleeper"),
                      QStringLiteral("echo $$ > '%1.tmp'; mv '%1.tmp' '%1'; exec sleep 60").arg(pidFile));
    QCOMPARE(launchProcess(program), 0);
    QCOMPARE(LogCapture::lines(), QStringList { QStringLiteral("CreateProcess Ok") });
    QTRY_VERIFY(QFile::exists(pidFile));
    const pid_t pid = readFile(pidFile).trimmed().toInt();
    QVERIFY(pid > 0);

    // The program runs on, owned by someone else: this process has no child left to reap.
    QCOMPARE(kill(pid, 0), 0);
    QCOMPARE(waitpid(-1, nullptr, WNOHANG), -1);
    QCOMPARE(errno, ECHILD);
    kill(pid, SIGKILL);
}

void TestProcessLauncher::passesNoArgumentsAndNoShell()
{
    const QString output = m_dir.filePath(QStringLiteral("arguments"));
    const QString program
        = writeScript(m_dir, QStringLiteral("args; touch shell-ran"), QStringLiteral("echo \"$#\" > '%1'").arg(output));
    QCOMPARE(launchProcess(program), 0);
    QTRY_COMPARE(readFile(output), QByteArray("0\n"));
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("shell-ran"))));
}

void TestProcessLauncher::inheritsNoDescriptors()
{
    const int openFd = ::open("/dev/null", O_RDONLY);
    QVERIFY(openFd > 2);
    const QString output = m_dir.filePath(QStringLiteral("descriptor"));
    const QString program = writeScript(m_dir, QStringLiteral("descriptors"),
                                        QStringLiteral("if [ -e /proc/$$/fd/%1 ]; then r=inherited; else r=closed; fi; "
                                                       "echo $r > '%2.tmp'; mv '%2.tmp' '%2'")
                                            .arg(openFd)
                                            .arg(output));
    QCOMPARE(launchProcess(program), 0);
    QTRY_VERIFY(QFile::exists(output));
    QCOMPARE(readFile(output), QByteArray("closed\n"));
    ::close(openFd);
}

QTEST_GUILESS_MAIN(TestProcessLauncher)
#include "tst_processlauncher.moc"
