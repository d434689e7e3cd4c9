/*
 * Checks which key and vector CipherSettings takes from a settings file, what it reports when the
 * file is unusable, and whether a built-in value is still in use. Each table row gives the file's
 * content and the expected outcome; one test body writes the file into a fresh temporary folder,
 * loads it and compares. The row's problem text picks the branch: empty means the values
 * themselves are compared, otherwise the report is searched for that text.
 */
#include "CipherSettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestCipherSettings : public QObject
{
    Q_OBJECT

private slots:
    void fromFile_data();
    void fromFile();
};

void TestCipherSettings::fromFile_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("iv");
    QTest::addColumn<QString>("problemNames");
    // Every client knows the built-in values, so either one in use leaves the passwords open to them.
    QTest::addColumn<bool>("builtIn");

    const QByteArray defaultKey = "Vq7mZt3RbW9xLp2d";
    const QByteArray defaultIv = "Tw8kP2xQm5Rv9Lc3";
    QTest::newRow("no file") << false << QByteArray() << defaultKey << defaultIv << QString() << true;
    QTest::newRow("no members") << true << QByteArray(R"({"title": "t"})") << defaultKey << defaultIv << QString()
                                << true;
    // Half a pair is accepted, yet builtIn stays true since the vector is still the default.
    QTest::newRow("key only") << true << QByteArray(R"({"cipherKey": "0123456789abcdef"})")
                              << QByteArray("0123456789abcdef") << defaultIv << QString() << true;
    QTest::newRow("vector only") << true << QByteArray(R"({"cipherIv": "fedcba9876543210"})") << defaultKey
                                 << QByteArray("fedcba9876543210") << QString() << true;
    QTest::newRow("both") << true << QByteArray(R"({"cipherKey": "0123456789abcdef", "cipherIv": "fedcba9876543210"})")
                          << QByteArray("0123456789abcdef") << QByteArray("fedcba9876543210") << QString() << false;
    // Writing the defaults out in the file changes nothing: it is the values that count, not where
    // they came from.
    QTest::newRow("both, the built-in values")
        << true << QByteArray(R"({"cipherKey": "Vq7mZt3RbW9xLp2d", "cipherIv": "Tw8kP2xQm5Rv9Lc3"})") << defaultKey
        << defaultIv << QString() << true;
    QTest::newRow("key of 15") << true << QByteArray(R"({"cipherKey": "0123456789abcde"})") << defaultKey << defaultIv
                               << "cipherKey" << true;
    QTest::newRow("vector of 17") << true << QByteArray(R"({"cipherIv": "0123456789abcdefg"})") << defaultKey
                                  << defaultIv << "cipherIv" << true;
    // Four times a four-letter word is 16 characters but 32 bytes in UTF-8, so a check of the
    // character count alone would accept it.
    QTest::newRow("16 characters, not ASCII")
        << true << QByteArray(R"({"cipherKey": "ключключключключ"})") << defaultKey << defaultIv << "cipherKey" << true;
    QTest::newRow("number") << true << QByteArray(R"({"cipherIv": 1234567890123456})") << defaultKey << defaultIv
                            << "cipherIv" << true;
    // The closing brace is missing, so the well-formed key before it must not be used, and the
    // report names the file rather than a member.
    QTest::newRow("broken JSON") << true << QByteArray(R"({"cipherKey": "0123456789abcdef")") << defaultKey << defaultIv
                                 << "comm.conf" << true;
    QTest::newRow("array") << true << QByteArray("[]") << defaultKey << defaultIv << "comm.conf" << true;
}

void TestCipherSettings::fromFile()
{
    QFETCH(bool, fileExists);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, iv);
    QFETCH(QString, problemNames);
    QFETCH(bool, builtIn);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("comm.conf"));
    if (fileExists) {
        // The file's scope ends before the settings are loaded, which closes it and flushes the
        // buffered content.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const CipherSettings settings = CipherSettings::fromFile(path);
    // Checked for rejected files as well: a refused value leaves a built-in one in use.
    QCOMPARE(settings.usesBuiltInDefault(), builtIn);
    if (problemNames.isEmpty()) {
        QCOMPARE(settings.problem(), QString());
        QCOMPARE(settings.key(), key);
        QCOMPARE(settings.iv(), iv);
    } else {
        QVERIFY2(settings.problem().contains(problemNames), qPrintable(settings.problem()));
        // The rejected value is a secret too.
        QVERIFY(!settings.problem().contains(QStringLiteral("0123456789")));
        QVERIFY(!settings.problem().contains(QStringLiteral("ключ")));
    }
}

QTEST_GUILESS_MAIN(TestCipherSettings)
#include "tst_ciphersettings.moc"
