/*
 * Checks that setAutoRun, isAutoRun and removeAutoRun agree with the .desktop entry that stands
 * for a name. Before each test function, init() points XDG_CONFIG_HOME at a new temporary
 * directory, so the entries land in its autostart folder and not in the configuration of whoever
 * runs the tests. Some tests let setAutoRun create the entry; others prepare the folder by hand to
 * see how an existing state is read or reported.
 */
#include "Autorun.h"

#include <QTemporaryDir>
#include <QtTest>

class TestAutorun : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void setWritesAnEntryThatStartsThisExecutable();
    void removeDeletesTheEntryAndToleratesItsAbsence();
    void onlyTheExactNameCounts();
    void aHiddenEntryIsNotRegistered();
    void aFailedWriteIsReported();

private:
    QString entryPath(const QString& name) const { return m_config->filePath("autostart/" + name + ".desktop"); }
    std::unique_ptr<QTemporaryDir> m_config;
};

void TestAutorun::init()
{
    // Replacing the pointer deletes the directory of the test before, so nothing is registered at
    // the start.
    m_config = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", m_config->path().toUtf8());
}

void TestAutorun::setWritesAnEntryThatStartsThisExecutable()
{
    QVERIFY(!isAutoRun("Tendwell"));
    QVERIFY(setAutoRun("Tendwell"));
    QVERIFY(isAutoRun("Tendwell"));

    QFile entry(entryPath("Tendwell"));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    QVERIFY(text.startsWith("[Desktop Entry]\n"));
    QVERIFY(text.contains("\nType=Application\n"));
    // The quotes keep a path with spaces in one piece, and the newlines at both ends make the
    // match cover the whole line.
    const QByteArray exec = "\nExec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\"\n";
    QVERIFY2(text.contains(exec), text.constData());

    QVERIFY(setAutoRun("Tendwell")); // overwriting an existing entry is fine
    QVERIFY(isAutoRun("Tendwell"));
}

void TestAutorun::removeDeletesTheEntryAndToleratesItsAbsence()
{
    QVERIFY(setAutoRun("Tendwell"));
    QVERIFY(removeAutoRun("Tendwell"));
    QVERIFY(!QFile::exists(entryPath("Tendwell")));
    QVERIFY(!isAutoRun("Tendwell"));
    // The entry is already gone here: removing nothing still counts as success.
    QVERIFY(removeAutoRun("Tendwell"));
}

void TestAutorun::onlyTheExactNameCounts()
{
    QVERIFY(setAutoRun("Tendwell"));
    QVERIFY(!isAutoRun("tendwell"));
    QVERIFY(!isAutoRun("TENDWELL"));
}

void TestAutorun::aHiddenEntryIsNotRegistered()
{
    QVERIFY(QDir(m_config->path()).mkpath("autostart"));
    QFile entry(entryPath("Tendwell"));
    QVERIFY(entry.open(QIODevice::WriteOnly));
    // The entry is complete but for Hidden=true, which the autostart specification treats as
    // deleted, so finding the file is not enough.
    entry.write("[Desktop Entry]\nType=Application\nExec=/opt/other/tendwell\nHidden=true\n");
    entry.close();
    QVERIFY(!isAutoRun("Tendwell"));
}

void TestAutorun::aFailedWriteIsReported()
{
    QFile blocker(m_config->filePath("autostart"));
    QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    QVERIFY(!setAutoRun("Tendwell"));
    QVERIFY(!isAutoRun("Tendwell"));
}

QTEST_MAIN(TestAutorun)
#include "tst_autorun.moc"
