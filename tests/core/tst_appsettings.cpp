/*
 * Writes a small etc/comm.conf into a fresh temporary folder, has AppSettings read it, and checks
 * both the values taken and the problems listed. Qt Test calls init before each test function and
 * each data row, so a case starts without a comm.conf and cannot see the file of the case before.
 * The data tables pair a file's bytes with what must come of them; the functions beside them write
 * the bytes, read once and compare. Two questions run through the cases: whether a bad member or a
 * bad file leaves the other settings at their defaults, and whether logins are refused when the
 * key cannot be known.
 */
#include "AppSettings.h"

#include "support/FileContent.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

// Every part's settings come from one reading of etc/comm.conf, and each problem of the file is one line.
class TestAppSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void readsEveryPartsMembers();
    void textsAndFlags_data();
    void textsAndFlags();
    void problemsAreListedOnce_data();
    void problemsAreListedOnce();
    void unreadableFileRefusesLogins();

private:
    QString commConf() const { return m_dir->filePath(QStringLiteral("etc/comm.conf")); }
    // The second argument is the log folder to use when the file names none; problemsAreListedOnce
    // compares log.dir with this same path to see that the default was kept.
    AppSettings read() const { return AppSettings::read(m_dir->path(), m_dir->filePath(QStringLiteral("logs"))); }

    // Null until init has run, so commConf and read may only be called from a test function.
    // Replacing the pointer destroys the previous QTemporaryDir, which removes its folder from
    // disk.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestAppSettings::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Only the folder is made, not the file: the "no file" row depends on comm.conf being absent,
    // and unreadableFileRefusesLogins puts a folder of that name here.
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("etc")));
}

void TestAppSettings::readsEveryPartsMembers()
{
    const QByteArray content = R"({"title": "本机", "desc": "", "homePageUrl": "https://example.org/",
        "notifyOnExit": false, "logDir": "journal", "logKeep": 2, "echoServiceOutput": false,
        "cipherKey": "0123456789abcdef", "cipherIv": "fedcba9876543210", "centerAddress": "127.0.0.1"})";
    QVERIFY(writeFile(commConf(), content));
    const AppSettings settings = read();
    QCOMPARE(settings.problems, QStringList());
    QCOMPARE(settings.title, std::optional<QString>(QStringLiteral("本机")));
    // An empty text counts as given: the optional must hold a value. An absent "desc" would leave
    // it without one, and the comparison would fail.
    QCOMPARE(settings.desc, std::optional<QString>(QString()));
    QCOMPARE(settings.homePageUrl, QStringLiteral("https://example.org/"));
    QVERIFY(!settings.notifyOnExit);
    // A relative logDir is taken from the folder that was read, not from the process's working
    // directory: "journal" becomes the temporary folder's journal.
    QCOMPARE(settings.log.dir, m_dir->filePath(QStringLiteral("journal")));
    QCOMPARE(settings.log.limits.keep, 2);
    QVERIFY(!settings.log.echoServiceOutput);
    QCOMPARE(settings.center.cipher.key(), QByteArray("0123456789abcdef"));
    QVERIFY(!settings.center.cipher.usesBuiltInDefault());
    QCOMPARE(settings.center.address, QStringLiteral("127.0.0.1"));
    QVERIFY(settings.center.addressProblem.isEmpty());
}

void TestAppSettings::textsAndFlags_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("title"); // null: none read
    QTest::addColumn<bool>("notifyOnExit");
    QTest::addColumn<QString>("problem"); // a text the one problem holds; empty: none

    // A null QString stands for no title read, while QStringLiteral("") in the second row is empty
    // but not null. textsAndFlags tells the two apart with isNull, so they must not be swapped.
    const QString none;
    QTest::newRow("a text") << QByteArray(R"({"title": "标题", "desc": "x"})") << QStringLiteral("标题") << true
                            << QString();
    QTest::newRow("an empty text") << QByteArray(R"({"title": ""})") << QStringLiteral("") << true << QString();
    QTest::newRow("neither member") << QByteArray(R"({"desc": "x"})") << none << true << QString();
    QTest::newRow("false") << QByteArray(R"({"notifyOnExit": false})") << none << false << QString();
    QTest::newRow("true") << QByteArray(R"({"notifyOnExit": true, "title": "t"})") << QStringLiteral("t") << true
                          << QString();
    // The number 0 is not taken as false: the flag stays at its default, true, and the mismatch is
    // reported. The null in the next row is treated the same way and does not count as an absent
    // member.
    QTest::newRow("a flag as a number") << QByteArray(R"({"notifyOnExit": 0})") << none << true
                                        << QStringLiteral("\"notifyOnExit\" must be true or false");
    QTest::newRow("a flag as null") << QByteArray(R"({"notifyOnExit": null})") << none << true
                                    << QStringLiteral("\"notifyOnExit\" must be true or false");
    QTest::newRow("a text as an object") << QByteArray(R"({"title": {}})") << none << true
                                         << QStringLiteral("\"title\" must be a text");
    QTest::newRow("an empty file") << QByteArray("") << none << true << QStringLiteral("is not JSON");
    // The whole file is refused, so a good member beside a bad one is not read either.
    QTest::newRow("not UTF-8 in another member")
        << QByteArray("{\"title\": \"标题\", \"notifyOnExit\": false, \"desc\": \"\xff\"}") << none << true
        << QStringLiteral("not UTF-8");
    // The 257 opening and 257 closing brackets match, so the depth is the only thing wrong with
    // this file. The title before them is good and still must not be read.
    QTest::newRow("nested too deep in another member")
        << QByteArray("{\"title\": \"x\", \"desc\": " + QByteArray(257, '[') + QByteArray(257, ']') + "}") << none
        << true << QStringLiteral("is not JSON");
}

void TestAppSettings::textsAndFlags()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, title);
    QFETCH(bool, notifyOnExit);
    QFETCH(QString, problem);

    QVERIFY(writeFile(commConf(), content));
    const AppSettings settings = read();
    // Whether there is a title is checked apart from its text, since comparing QStrings treats
    // null and empty as equal and the next line alone could not tell "" from none.
    QCOMPARE(settings.title.has_value(), !title.isNull());
    QCOMPARE(settings.title.value_or(QString()), title);
    QCOMPARE(settings.notifyOnExit, notifyOnExit);
    // At most one problem is expected per row. A failed comparison returns from the function, so
    // problems[0] below is reached only when it exists.
    QCOMPARE(settings.problems.size(), problem.isEmpty() ? 0 : 1);
    if (!problem.isEmpty())
        QVERIFY2(settings.problems[0].contains(problem), qPrintable(settings.problems[0]));
}

void TestAppSettings::problemsAreListedOnce_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("problems"); // a text each problem holds, in order
    QTest::addColumn<bool>("loginsRefused");
    QTest::addColumn<bool>("centerListens");

    QTest::newRow("no file") << QByteArray() << QStringList() << false << true;
    QTest::newRow("empty object") << QByteArray("{}") << QStringList() << false << true;
    // The expected order is not the file's: "logKeep" comes third in the file but its problem is
    // listed first. The loop in problemsAreListedOnce compares by position, so a change in the
    // order of reading shows up here.
    QTest::newRow("members of the wrong type")
        << QByteArray(R"({"title": 5, "notifyOnExit": "no", "logKeep": 1001, "homePageUrl": null})")
        << QStringList { QStringLiteral("\"logKeep\" must be"), QStringLiteral("\"title\" must be a text"),
                         QStringLiteral("\"homePageUrl\" must be a text"),
                         QStringLiteral("\"notifyOnExit\" must be true or false") }
        << false << true;
    // A key that is given but unusable refuses logins, yet the address is still good and the
    // center still listens. The next row is the reverse: a bad address stops the listening and
    // leaves logins alone.
    QTest::newRow("short key") << QByteArray(R"({"cipherKey": "short"})")
                               << QStringList { QStringLiteral("cipherKey in") } << true << true;
    QTest::newRow("address that is none") << QByteArray(R"({"centerAddress": "localhost"})")
                                          << QStringList { QStringLiteral("centerAddress in") } << false << false;
    QTest::newRow("broken JSON") << QByteArray(R"({"title": )") << QStringList { QStringLiteral("is not JSON") } << true
                                 << true;
    QTest::newRow("not an object") << QByteArray("[1]") << QStringList { QStringLiteral("is not a JSON object") }
                                   << true << true;
    QTest::newRow("bytes that are not UTF-8")
        << QByteArray("{\"title\": \"caf\xe9\"}") << QStringList { QStringLiteral("not UTF-8") } << true << true;
}

void TestAppSettings::problemsAreListedOnce()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, problems);
    QFETCH(bool, loginsRefused);
    QFETCH(bool, centerListens);

    // Empty content means that no file is written at all. An existing file of no bytes is a
    // different case, covered by "an empty file" in textsAndFlags_data.
    if (!content.isEmpty())
        QVERIFY(writeFile(commConf(), content));
    const AppSettings settings = read();
    // The sizes are compared before the loop, so indexing settings.problems with the expected
    // list's positions stays in range.
    QCOMPARE(settings.problems.size(), problems.size());
    for (int i = 0; i < problems.size(); ++i)
        QVERIFY2(settings.problems[i].contains(problems[i]), qPrintable(settings.problems[i]));
    QCOMPARE(!settings.center.cipher.problem().isEmpty(), loginsRefused);
    QCOMPARE(settings.center.addressProblem.isEmpty(), centerListens);
    // Whatever went wrong, every member that was not read stays at its default.
    QCOMPARE(settings.log.dir, m_dir->filePath(QStringLiteral("logs")));
    QVERIFY(settings.notifyOnExit);
    QVERIFY(!settings.title);
}

// The key cannot be known, so no login may pass with the built-in one. A folder in the file's place cannot be opened,
// even by root.
void TestAppSettings::unreadableFileRefusesLogins()
{
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("etc/comm.conf")));
    const AppSettings settings = read();
    QCOMPARE(settings.problems.size(), 1);
    QVERIFY(settings.problems[0].contains(QStringLiteral("cannot be read")));
    QVERIFY(!settings.center.cipher.problem().isEmpty());
}

QTEST_GUILESS_MAIN(TestAppSettings)
#include "tst_appsettings.moc"
