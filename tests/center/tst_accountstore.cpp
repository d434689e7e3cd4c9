/*
 * Exercises AccountStore on a real accounts.json in a temporary folder: passwords, tokens, damaged
 * files, fault logging and a full disk. The tests look at the store's answers and also at the
 * file's bytes, since a refused edit must leave the file as it was. They often change the file
 * behind the store's back and expect the next call to go by the new content. A log capture shared
 * by the whole run shows which faults were reported.
 */
#include "AccountStore.h"

#include "CenterFiles.h"
#include "support/FileMode.h"
#include "support/FileSizeLimit.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

class TestAccountStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_log = std::make_unique<LogCapture>(); }
    void init();
    void passwords();
    void editsKeepOtherEntries();
    void editsKeepMembersOfOtherNames();
    void refusesEmptyNamesAndPasswords();
    void tokens_data();
    void tokens();
    void tokenRenewalRevokesOldOne();
    void removingUnknownEntriesFails();
    void malformedFile_data();
    void malformedFile();
    void aNulInAHashRefusesTheFile();
    void faultsAreLoggedOncePerChange();
    void fullDiskKeepsTheFile();

private:
    // init() does not create the etc folder, so the first edit that succeeds in a test shows that
    // the store makes it.
    QString path() const { return m_dir->filePath(QStringLiteral("etc/accounts.json")); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LogCapture> m_log;
};

void TestAccountStore::init()
{
    // Runs before each test function and each data row. Replacing the pointer deletes the previous
    // folder with its file, so no account carries over.
    m_dir = std::make_unique<QTemporaryDir>();
    LogCapture::clear();
}

void TestAccountStore::passwords()
{
    const AccountStore store(path());
    QString error;
    // There is no file yet, and a check then answers false.
    QVERIFY(!store.checkPassword(QStringLiteral("alice"), QStringLiteral("secret")));
    QVERIFY2(store.setPassword(QStringLiteral("alice"), QStringLiteral("secret"), &error), qPrintable(error));
    QVERIFY2(store.setPassword(QStringLiteral("Jürgen"), QStringLiteral("密码ü"), &error), qPrintable(error));

    QVERIFY(store.checkPassword(QStringLiteral("alice"), QStringLiteral("secret")));
    QVERIFY(store.checkPassword(QStringLiteral("Jürgen"), QStringLiteral("密码ü")));
    // Near misses: letter case in the password, a trailing blank, letter case in the name, an
    // unknown name and empty input must all be refused.
    QVERIFY(!store.checkPassword(QStringLiteral("alice"), QStringLiteral("Secret")));
    QVERIFY(!store.checkPassword(QStringLiteral("alice"), QStringLiteral("secret ")));
    QVERIFY(!store.checkPassword(QStringLiteral("Alice"), QStringLiteral("secret")));
    QVERIFY(!store.checkPassword(QStringLiteral("bob"), QStringLiteral("secret")));
    QVERIFY(!store.checkPassword(QStringLiteral("alice"), QString()));
    QVERIFY(!store.checkPassword(QString(), QString()));

    // A second store on the same file sees the change at once: nothing is cached.
    QVERIFY(AccountStore(path()).setPassword(QStringLiteral("alice"), QStringLiteral("changed"), &error));
    QVERIFY(!store.checkPassword(QStringLiteral("alice"), QStringLiteral("secret")));
    QVERIFY(store.checkPassword(QStringLiteral("alice"), QStringLiteral("changed")));

    const QByteArray content = readFile(path());
    // The mark that starts an argon2id hash string. The file holds such hashes, and neither the
    // first password nor its replacement may appear in it as plain text.
    QVERIFY(content.contains("$argon2id$"));
    QVERIFY(!content.contains("secret"));
    QVERIFY(!content.contains("changed"));
    // Compared only where a Unix mode is available. 0600 means that the owner alone may read and
    // write.
    if (const std::optional<unsigned> mode = unixFileMode(path()))
        QCOMPARE(*mode & 0777, 0600u);
    // Hidden files are listed too, so a temporary or lock file left behind by an edit would show
    // up here.
    QCOMPARE(QDir(m_dir->filePath(QStringLiteral("etc"))).entryList(QDir::Files | QDir::Hidden),
             QStringList { QStringLiteral("accounts.json") });
}

void TestAccountStore::editsKeepOtherEntries()
{
    const AccountStore store(path());
    QString error;
    QVERIFY(store.setPassword(QStringLiteral("alice"), QStringLiteral("a-pass"), &error));
    QVERIFY(store.setPassword(QStringLiteral("bob"), QStringLiteral("b-pass"), &error));
    const QString token = store.createToken(QStringLiteral("ci"), &error);
    QVERIFY(!token.isEmpty());

    // Bob and the token share the file with alice, so rewriting it without her must carry both
    // over.
    QVERIFY(store.removeAccount(QStringLiteral("alice"), &error));
    QVERIFY(!store.checkPassword(QStringLiteral("alice"), QStringLiteral("a-pass")));
    QVERIFY(store.checkPassword(QStringLiteral("bob"), QStringLiteral("b-pass")));
    QVERIFY(store.checkToken(token));

    QVERIFY(store.removeToken(QStringLiteral("ci"), &error));
    QVERIFY(!store.checkToken(token));
    QVERIFY(store.checkPassword(QStringLiteral("bob"), QStringLiteral("b-pass")));
}

// A file written by hand or by a later version may hold more than the two maps; an edit leaves that as it was.
void TestAccountStore::editsKeepMembersOfOtherNames()
{
    placeFile(path(), R"({"accounts":{},"comment":"kept\u0000by hand","limits":{"a":[1,2.5,null]},"tokens":{}})");
    const AccountStore store(path());
    QString error;
    // One edit for each of the two maps, since either could lose the other members.
    QVERIFY(!store.createToken(QStringLiteral("ci"), &error).isEmpty());
    QVERIFY(store.setPassword(QStringLiteral("alice"), QStringLiteral("a-pass"), &error));
    const nlohmann::json json = nlohmann::json::parse(readFile(path()).toStdString());
    // The length 12 counts 4 for "kept", 1 for the NUL and 7 for "by hand"; without it the
    // expected string would end at the NUL.
    QVERIFY(json["comment"] == std::string("kept\0by hand", 12));
    // Compared as parsed values, so spacing and member order in the file do not matter.
    QVERIFY(json["limits"] == nlohmann::json::parse(R"({"a":[1,2.5,null]})"));
    QVERIFY(json["tokens"].contains("ci"));
    QVERIFY(json["accounts"].contains("alice"));
}

void TestAccountStore::refusesEmptyNamesAndPasswords()
{
    const AccountStore store(path());
    QString error;
    QVERIFY(!store.setPassword(QStringLiteral("alice"), QString(), &error));
    QVERIFY(error.contains(QStringLiteral("empty")));
    QVERIFY(!store.setPassword(QString(), QStringLiteral("secret"), &error));
    QVERIFY(store.createToken(QString(), &error).isEmpty());
    // None of the refused edits may leave even an empty file behind.
    QVERIFY(!QFileInfo::exists(path()));
}

void TestAccountStore::tokens_data()
{
    // Names the alteration that tokens() makes, because the token itself is not known until the
    // row runs.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("as issued") << "" << true;
    // Hex digits count by value, so letter case makes no difference.
    QTest::newRow("upper case") << "upper" << true;
    QTest::newRow("one digit short") << "chop" << false;
    QTest::newRow("one digit more") << "append" << false;
    QTest::newRow("last digit changed") << "flip" << false;
    QTest::newRow("non-hex digit") << "nonhex" << false;
    QTest::newRow("empty") << "empty" << false;
}

void TestAccountStore::tokens()
{
    QFETCH(QString, change);
    QFETCH(bool, accepted);
    const AccountStore store(path());
    QString error;
    QString token = store.createToken(QStringLiteral("ci"), &error);
    QCOMPARE(token.size(), 64);
    // The token is handed out once and must not be readable in the file.
    QVERIFY(!readFile(path()).contains(token.toLatin1()));

    // An empty change matches no branch and leaves the token as issued. Index 63 is the last of
    // the 64 digits; "flip" turns a '0' there into '1' and any other digit into '0', so the token
    // is certain to differ.
    if (change == QLatin1String("upper"))
        token = token.toUpper();
    else if (change == QLatin1String("chop"))
        token.chop(1);
    else if (change == QLatin1String("append"))
        token.append(QLatin1Char('0'));
    else if (change == QLatin1String("flip"))
        token[63] = token[63] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    else if (change == QLatin1String("nonhex"))
        token[10] = QLatin1Char('g');
    else if (change == QLatin1String("empty"))
        token.clear();
    QCOMPARE(store.checkToken(token), accepted);
}

void TestAccountStore::tokenRenewalRevokesOldOne()
{
    const AccountStore store(path());
    QString error;
    // Starts as true, so the first check proves that createToken() writes false and does not just
    // leave the variable alone.
    bool replaced = true;
    const QString first = store.createToken(QStringLiteral("ci"), &error, &replaced);
    QVERIFY(!replaced);
    const QString other = store.createToken(QStringLiteral("desk"), &error, &replaced);
    QVERIFY(!replaced);
    const QString renewed = store.createToken(QStringLiteral("ci"), &error, &replaced);
    // The name "ci" already had a token, so this call replaces it; "desk" has to stay valid.
    QVERIFY(replaced);
    QVERIFY(first != renewed);
    QVERIFY(!store.checkToken(first));
    QVERIFY(store.checkToken(renewed));
    QVERIFY(store.checkToken(other));
}

void TestAccountStore::removingUnknownEntriesFails()
{
    const AccountStore store(path());
    QString error;
    QVERIFY(!store.removeAccount(QStringLiteral("nobody"), &error));
    // The message has to name the entry that was not found.
    QVERIFY(error.contains(QStringLiteral("nobody")));
    QVERIFY(!store.removeToken(QStringLiteral("none"), &error));
    QVERIFY(error.contains(QStringLiteral("none")));
    QVERIFY(!QFileInfo::exists(path()));
}

void TestAccountStore::malformedFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not JSON") << QByteArray("{\"accounts\": ");
    // An empty file counts as damage, unlike a missing one, which the first edit simply creates.
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("array") << QByteArray("[]");
    QTest::newRow("accounts not an object") << QByteArray(R"({"accounts": ["x"]})");
    QTest::newRow("hash not a text") << QByteArray(R"({"accounts": {"x": 1}})");
    QTest::newRow("tokens not an object") << QByteArray(R"({"tokens": "x"})");
    QTest::newRow("token hash not hex") << QByteArray(R"({"tokens": {"ci": "not hex"}})");
}

// A damaged file admits nobody, not even the accounts it still holds, and is never overwritten by an edit.
void TestAccountStore::malformedFile()
{
    QFETCH(QByteArray, content);
    const AccountStore store(path());
    QString error;
    QVERIFY(store.setPassword(QStringLiteral("alice"), QStringLiteral("secret"), &error));
    const QString token = store.createToken(QStringLiteral("good"), &error);
    const QByteArray valid = readFile(path());
    // Relies on "accounts" standing before "tokens" in the file: what is left of this index is
    // then the opening brace and the whole accounts map with its comma.
    const int accountsEnd = valid.indexOf("\"tokens\"");
    // Keep alice's valid entry beside the damage where the JSON still parses.
    QByteArray damaged = content;
    // For {"tokens": "x"} this joins the valid accounts part with "tokens": "x"}, mid(1) dropping
    // the second opening brace. The result parses and still holds alice, so her refusal below is
    // due to the tokens member alone. Other rows are written as they stand.
    if (content.startsWith("{\"tokens\"") && content.endsWith('}'))
        damaged = valid.left(accountsEnd) + content.mid(1);
    placeFile(path(), damaged);

    QVERIFY(!store.checkPassword(QStringLiteral("alice"), QStringLiteral("secret")));
    QVERIFY(!store.checkToken(token));
    QVERIFY(!store.setPassword(QStringLiteral("bob"), QStringLiteral("b-pass"), &error));
    // The message must tell the user that the file was left alone.
    QVERIFY2(error.contains(QStringLiteral("unchanged")), qPrintable(error));
    QVERIFY(!store.removeAccount(QStringLiteral("alice"), &error));
    QVERIFY(store.createToken(QStringLiteral("new"), &error).isEmpty());
    // Checked after three refused edits, one each of setPassword, removeAccount and createToken.
    QCOMPARE(readFile(path()), damaged);
}

// The hash is read by libsodium as a C string: one cut at a NUL would verify what comes before it, whatever follows.
void TestAccountStore::aNulInAHashRefusesTheFile()
{
    const AccountStore store(path());
    QString error;
    QVERIFY(store.setPassword(QStringLiteral("alice"), QStringLiteral("secret"), &error));
    nlohmann::json json = nlohmann::json::parse(readFile(path()).toStdString());
    // The length 9 takes in the NUL and the 8 letters after it; without it the appended string
    // would be empty and the hash undamaged.
    json["accounts"]["alice"] = json["accounts"]["alice"].get<std::string>() + std::string("\0anything", 9);
    const QByteArray damaged = QByteArray::fromStdString(json.dump());
    // dump() writes the NUL as an escape, so the file remains valid JSON and the refusal must come
    // from the check of the hash.
    QVERIFY(damaged.contains("\\u0000anything"));
    placeFile(path(), damaged);

    QVERIFY(!store.checkPassword(QStringLiteral("alice"), QStringLiteral("secret")));
    // The password is the right one and the hash before the NUL is intact, so only this fault can
    // explain the refusal.
    QCOMPARE(LogCapture::countContaining(QStringLiteral("has a NUL in the password hash of account \"alice\"")), 1);
    QVERIFY(!store.setPassword(QStringLiteral("bob"), QStringLiteral("b-pass"), &error));
    QVERIFY2(error.contains(QStringLiteral("NUL")), qPrintable(error));
    QCOMPARE(readFile(path()), damaged);
}

void TestAccountStore::faultsAreLoggedOncePerChange()
{
    const AccountStore store(path());
    // Counts over all lines since init(), so the expected numbers below add up from 1 to 4.
    const auto faultLines = [] { return LogCapture::countContaining(QStringLiteral("no login or token is valid")); };
    // Six checks of both kinds on the same missing file may give one line between them.
    for (int i = 0; i < 3; ++i) {
        store.checkPassword(QStringLiteral("alice"), QStringLiteral("secret"));
        store.checkToken(QString(64, QLatin1Char('a')));
    }
    QCOMPARE(faultLines(), 1);
    QCOMPARE(LogCapture::countContaining(QStringLiteral("is missing")), 1);

    placeFile(path(), "{ broken");
    store.checkPassword(QStringLiteral("alice"), QStringLiteral("secret"));
    store.checkPassword(QStringLiteral("alice"), QStringLiteral("secret"));
    QCOMPARE(faultLines(), 2);

    // The file is no valid JSON either time, but its content has changed, so one more line is due.
    placeFile(path(), "{ broken differently");
    store.checkPassword(QStringLiteral("alice"), QStringLiteral("secret"));
    store.checkPassword(QStringLiteral("alice"), QStringLiteral("secret"));
    QCOMPARE(faultLines(), 3);

    // Once repaired, the same fault counts as a new change.
    placeFile(path(), "{}");
    // This check lets the store see the sound file. Without it the same broken text would be met
    // twice with nothing in between.
    store.checkPassword(QStringLiteral("alice"), QStringLiteral("secret"));
    placeFile(path(), "{ broken differently");
    store.checkPassword(QStringLiteral("alice"), QStringLiteral("secret"));
    QCOMPARE(faultLines(), 4);
    QVERIFY(LogCapture::lines().last().contains(path()));
}

void TestAccountStore::fullDiskKeepsTheFile()
{
    if (!FileSizeLimit::available())
        QSKIP("Windows has no file size limit to play a full disk with");
    const AccountStore store(path());
    QString error;
    QVERIFY(store.setPassword(QStringLiteral("alice"), QStringLiteral("secret"), &error));
    const QByteArray before = readFile(path());
    {
        // The new file is a short write away from done: it must be refused, not committed cut short.
        const FileSizeLimit limit(before.size() + 16);
        // Bob's entry holds a whole password hash and needs far more than the 16 spare bytes, so
        // the write fails part way.
        QVERIFY(!store.setPassword(QStringLiteral("bob"), QStringLiteral("other"), &error));
    }
    QVERIFY(!error.isEmpty());
    // The limit object's scope has ended here. The old content must be intact to the byte, and
    // alice must still be able to log in.
    QCOMPARE(readFile(path()), before);
    QVERIFY(store.checkPassword(QStringLiteral("alice"), QStringLiteral("secret")));
}

QTEST_GUILESS_MAIN(TestAccountStore)
#include "tst_accountstore.moc"
