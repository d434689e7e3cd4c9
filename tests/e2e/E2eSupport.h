#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

// Tests that start the real program. Each runs in a network namespace of its own, with its loopback up, so that the
// program's instance name and port 7799 are its alone, whoever else runs Tendwell on the machine.
namespace E2e
{

// What ctest takes for a skipped run; on CI (CI=true) a skip fails the run instead.
constexpr int kSkippedExitCode = 77;

// Whether a Tendwell instance holds the instance name in this namespace, asked in a child copy of the test.
bool instanceRunning();
int probeMain(); // the child copy's side of instanceRunning()

// Moves the process into a network namespace of its own (as root, or in a user namespace of its own otherwise) and
// brings its loopback up; empty when done, else why not. Only while the process has one thread.
QString isolate();

// Runs the test object; a skip, which passes for QtTest, ends as kSkippedExitCode, or as a failure on CI.
int run(QObject& test, int argc, char* argv[]);
// The exit code of a test that cannot run at all, said why.
int cannotRun(const QString& why);

// A private copy of the program and its guard in a temporary folder, with the given etc/ files.
class AppFolder
{
public:
    bool create(const QByteArray& serviceConf, const QByteArray& commConf = QByteArray());
    QString path(const QString& relative) const { return m_dir.filePath(relative); }
    QString program() const { return path(QStringLiteral("tendwell")); }

private:
    QTemporaryDir m_dir;
};

template <typename Test> int main(int argc, char* argv[])
{
    if (argc == 2 && qstrcmp(argv[1], "--probe") == 0)
        return probeMain();
    const QString problem = isolate();
    QCoreApplication app(argc, argv);
    if (!problem.isEmpty())
        return cannotRun(QStringLiteral("no network namespace of its own: ") + problem);
    Test test;
    return run(test, argc, argv);
}

} // namespace E2e
