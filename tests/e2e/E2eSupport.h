#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

// Tests that start the real program. The program claims the machine-wide instance name, so
// each test first checks, in a child copy of itself, that no other instance holds it.
namespace E2e
{

bool instanceRunning();
// In a network namespace of the test's own, whose loopback starts down.
bool bringLoopbackUp();
int probeMain(); // the child copy's side of instanceRunning()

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
    QCoreApplication app(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace E2e
