/*
 * Checks that a single instance name has one holder at a time, with child copies of this
 * executable as the rival instances. claim() starts a child, reads its standard output until
 * "claimed" or "taken" appears and returns that word. A child that gets the name stays alive until
 * it is killed; a refused one exits by itself.
 */
#include "AppPlatform.h"

#include "support/Processes.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Instances are child copies of this test claiming a name of their own, so a Tendwell that
// runs on this machine is not disturbed.
namespace
{

int claimInChild(const char* name, bool spawnGrandchild)
{
    const bool claimed = AppPlatform::claimSingleInstance(QString::fromUtf8(name));
    if (claimed && spawnGrandchild) {
        pid_t pid = 0;
        char sleepPath[] = "/bin/sleep";
        char seconds[] = "60";
        char* args[] = { sleepPath, seconds, nullptr };
        // No file actions are passed, so the grandchild inherits all descriptors not marked
        // close-on-exec; a claim held through such a descriptor would outlive its owner.
        posix_spawn(&pid, sleepPath, nullptr, nullptr, args, environ);
        std::printf("grandchild %d\n", pid);
    }
    std::printf("%s\n", claimed ? "claimed" : "taken");
    // stdout is a pipe here and fully buffered: without the flush the answer would stay in the
    // child during pause().
    std::fflush(stdout);
    if (claimed)
        pause();
    return 0;
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void secondInstanceIsRefused();
    void nameIsFreedWhenHolderIsKilled();
    void childrenDoNotInheritTheClaim();

private:
    QString claim(QProcess& child, bool spawnGrandchild = false);
    QString m_name;
};

void TestSingleInstance::init()
{
    // Runs before each test function, so none meets a name that an earlier one claimed.
    m_name = QStringLiteral("Global\\Corvane-test-%1-%2")
                 .arg(QCoreApplication::applicationPid())
                 .arg(QRandomGenerator::global()->generate());
}

QString TestSingleInstance::claim(QProcess& child, bool spawnGrandchild)
{
    QStringList args { "--claim", m_name };
    if (spawnGrandchild)
        args << "--spawn";
    child.start(QCoreApplication::applicationFilePath(), args);
    if (!child.waitForStarted(5000))
        return QStringLiteral("not started");
    QString last;
    while (last != "claimed" && last != "taken") {
        // Buffered lines come first: one read may bring both the grandchild line and the answer,
        // and waiting for more data would then time out.
        if (!child.canReadLine() && !child.waitForReadyRead(10000))
            return QStringLiteral("no answer");
        last = QString::fromUtf8(child.readLine()).trimmed();
        // The prefix is 11 characters long, so "grandchild 1234" gives 1234.
        if (last.startsWith("grandchild "))
            child.setProperty("grandchild", last.mid(11).toInt());
    }
    return last;
}

void TestSingleInstance::secondInstanceIsRefused()
{
    QProcess first;
    QCOMPARE(claim(first), QStringLiteral("claimed"));
    QProcess second;
    QCOMPARE(claim(second), QStringLiteral("taken"));
    QVERIFY(second.waitForFinished(5000));
    QCOMPARE(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished();
}

void TestSingleInstance::nameIsFreedWhenHolderIsKilled()
{
    QProcess first;
    QCOMPARE(claim(first), QStringLiteral("claimed"));
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    // The holder must be gone before the next claim, or a refusal would prove nothing.
    QVERIFY(first.waitForFinished(5000));

    QProcess next;
    QCOMPARE(claim(next), QStringLiteral("claimed"));
    next.kill();
    next.waitForFinished();
}

void TestSingleInstance::childrenDoNotInheritTheClaim()
{
    QProcess first;
    QCOMPARE(claim(first, true), QStringLiteral("claimed"));
    const pid_t grandchild = first.property("grandchild").toInt();
    QVERIFY(grandchild > 0);
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    QVERIFY(first.waitForFinished(5000));
    QVERIFY(isAlive(grandchild)); // still alive, and must not hold the name

    QProcess next;
    // Compared only after both processes are killed, since a failing QCOMPARE returns at once and
    // would leave them running.
    const QString result = claim(next);
    ::kill(grandchild, SIGKILL);
    next.kill();
    next.waitForFinished();
    QCOMPARE(result, QStringLiteral("claimed"));
}

int main(int argc, char* argv[])
{
    if (argc >= 3 && qstrcmp(argv[1], "--claim") == 0)
        return claimInChild(argv[2], argc >= 4 && qstrcmp(argv[3], "--spawn") == 0);
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
