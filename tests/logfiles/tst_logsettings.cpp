/*
 * Checks how log settings are read from a JSON document and how a service's own limits override
 * the common ones. Each row of the first table gives the bytes of a settings file and the values
 * expected from them, with the number of problems reported; the bytes are parsed without
 * exceptions, so broken JSON arrives as a discarded document. The second table covers limitsFor(),
 * where a member that is set wins and an empty one falls back. The tests touch no files, only
 * paths and values.
 */
#include "LogSettings.h"

#include <QDir>
#include <QtTest>

#include <nlohmann/json.hpp>

// Test columns are stored as QVariant, so the type has to be declared to Qt's meta-type system
// before addColumn and QFETCH use it.
Q_DECLARE_METATYPE(std::optional<int>)

class TestLogSettings : public QObject
{
    Q_OBJECT

private slots:
    void fromDocument_data();
    void fromDocument();
    void aServiceOwnMembersWin_data();
    void aServiceOwnMembersWin();
};

void TestLogSettings::fromDocument_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file, so no document
    QTest::addColumn<QString>("dir"); // relative to the application folder
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<int>("keep");
    QTest::addColumn<bool>("echo");
    QTest::addColumn<int>("problems");

    // The type matters as well as the value: Qt Test insists that a row's data match its column's
    // type, hence qint64 here and in the rows below.
    const qint64 tenMiB = 10 * 1024 * 1024;
    QTest::newRow("no file: the defaults") << QByteArray() << "default" << tenMiB << 5 << true << 0;
    QTest::newRow("other members only") << QByteArray(R"({"title": "x"})") << "default" << tenMiB << 5 << true << 0;
    QTest::newRow("not JSON") << QByteArray("{") << "default" << tenMiB << 5 << true << 0;
    // 4294967296 is 2 to the power of 32, one more than 32 unsigned bits can hold, so a size
    // narrowed on its way would show as 0.
    QTest::newRow("every member") << QByteArray(R"({"logDir": "/var/log/tw", "logMaxBytes": 4294967296, "logKeep": 0,
                          "echoServiceOutput": false})")
                                  << "/var/log/tw" << qint64(4294967296) << 0 << false << 0;
    // The folder counts from the application folder, so "../logs/x" leaves "app" again and ends as
    // "logs/x" beside it.
    QTest::newRow("a relative logDir") << QByteArray(R"({"logDir": "../logs/x"})") << "app/../logs/x" << tenMiB << 5
                                       << true << 0;
    // Zero is a valid value for both members and no problem, unlike the negative size in the next
    // row.
    QTest::newRow("off") << QByteArray(R"({"logMaxBytes": 0, "logKeep": 0})") << "default" << qint64(0) << 0 << true
                         << 0;
    // Each of the four members is unusable in its own way: empty, negative, a fraction, a string
    // for a boolean. Each keeps its default and counts as one problem.
    QTest::newRow("unusable values") << QByteArray(
        R"({"logDir": "", "logMaxBytes": -5, "logKeep": 2.5, "echoServiceOutput": "no"})")
                                     << "default" << tenMiB << 5 << true << 4;
    QTest::newRow("logKeep at its greatest")
        << QByteArray(R"({"logKeep": 1000})") << "default" << tenMiB << 1000 << true << 0;
    // A value above the greatest is refused and gives the default 5; it is not lowered to 1000.
    QTest::newRow("logKeep beyond reason")
        << QByteArray(R"({"logKeep": 100000})") << "default" << tenMiB << 5 << true << 1;
}

void TestLogSettings::fromDocument()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, dir);
    QFETCH(qint64, maxBytes);
    QFETCH(int, keep);
    QFETCH(bool, echo);
    QFETCH(int, problems);

    // A file that is missing or not JSON reaches the reader as a discarded document.
    const nlohmann::json document = content.isEmpty() ? nlohmann::json(nlohmann::json::value_t::discarded)
                                                      : nlohmann::json::parse(content.toStdString(), nullptr, false);
    // Only an absolute folder to build paths from is needed; nothing is created in it.
    const QDir base(QDir::tempPath());
    const LogSettings settings = LogSettings::fromDocument(document, base.filePath(QStringLiteral("app")),
                                                           base.filePath(QStringLiteral("default")));
    // A row's relative folder lies in the base folder; an absolute one keeps its root (on Windows, that drive's).
    QCOMPARE(settings.dir, QDir::cleanPath(base.absoluteFilePath(dir)));
    QCOMPARE(settings.limits.maxBytes, maxBytes);
    QCOMPARE(settings.limits.keep, keep);
    QCOMPARE(settings.echoServiceOutput, echo);
    QCOMPARE(settings.problems.size(), problems);
}

// An empty optional means the service does not set that member. The two members are decided
// separately, so a service's own 100 bytes go with the common keep of 3.
void TestLogSettings::aServiceOwnMembersWin_data()
{
    QTest::addColumn<std::optional<int>>("maxBytes");
    QTest::addColumn<std::optional<int>>("keep");
    QTest::addColumn<qint64>("expectedMax");
    QTest::addColumn<int>("expectedKeep");

    QTest::newRow("none: the common ones") << std::optional<int>() << std::optional<int>() << qint64(2000) << 3;
    QTest::newRow("its own size") << std::optional<int>(100) << std::optional<int>() << qint64(100) << 3;
    // A 0 that is set is a value of its own and must not be taken for a missing one, which would
    // give 2000 and 3.
    QTest::newRow("both 0: off") << std::optional<int>(0) << std::optional<int>(0) << qint64(0) << 0;
}

void TestLogSettings::aServiceOwnMembersWin()
{
    QFETCH(std::optional<int>, maxBytes);
    QFETCH(std::optional<int>, keep);
    QFETCH(qint64, expectedMax);
    QFETCH(int, expectedKeep);
    LogSettings settings;
    settings.limits = LogLimits { 2000, 3 };
    const LogLimits own = settings.limitsFor(maxBytes, keep);
    QCOMPARE(own.maxBytes, expectedMax);
    QCOMPARE(own.keep, expectedKeep);
}

QTEST_GUILESS_MAIN(TestLogSettings)
#include "tst_logsettings.moc"
