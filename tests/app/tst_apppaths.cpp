/*
 * Checks how AppPaths picks its folders, what its first start creates there, and with which
 * permissions logs are written. Before each row a new temporary folder is made and HOME and the
 * two XDG variables are pointed into it; afterwards the variables are restored. Each test then
 * lays out files, calls AppPaths::locate() on a bin folder and compares the paths, going on to
 * prepare(), or to a LogWriter, where files on disk matter. The environment and the umask belong
 * to the whole process, so what a test changes there has to be put back.
 */
#include "AppPaths.h"
#include "ConfigFile.h"
#include "LogBatch.h"
#include "LogWriter.h"

#include "support/FileContent.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <memory>
#include <pwd.h>
#include <unistd.h>

// Lets the enum travel through a QVariant, which the table columns and QFETCH need.
Q_DECLARE_METATYPE(AppPaths::Layout)

namespace
{

// Stands for the test's temporary folder in the expected paths of the tables.
const QString kHere = QStringLiteral("@");
// A marker apart from the empty string, because a variable that is unset and one that is set to
// nothing are separate cases here.
const QString kUnset = QStringLiteral("<unset>");
// Set by each test, and given back as they were.
const char* const kVariables[] = { "HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME" };
// Has to match the number of names in kVariables, as it bounds the loops over them and sizes
// m_saved.
constexpr int kVariableCount = 3;

// An empty value sets the variable to nothing; kUnset alone removes it.
void setVariable(const char* name, const QString& value)
{
    if (value == kUnset)
        qunsetenv(name);
    else
        qputenv(name, QFile::encodeName(value));
}

} // namespace

// The folders the program uses: an etc/ folder beside the executable keeps everything there, as it always did;
// without one, the user's folders by the XDG rules, made with the default files at first start.
class TestAppPaths : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds the slots by name: init() and cleanup() run around each row, and a slot ending
    // in _data fills the table of the test it is named after.
    void init();
    void cleanup();
    void locate_data();
    void locate();
    void homeComesFromTheAccountWithoutHome_data();
    void homeComesFromTheAccountWithoutHome();
    void firstStartMakesDefaults_data();
    void firstStartMakesDefaults();
    void etcThatExistsIsLeftAlone_data();
    void etcThatExistsIsLeftAlone();
    void folderThatCannotBeMadeFails();
    void logsAreTheOwnersAlone_data();
    void logsAreTheOwnersAlone();

private:
    // Works on a copy, since replace() changes the string itself: "@/bin" becomes the temporary
    // folder's path followed by "/bin". Text without the "@" mark, such as kUnset or a relative
    // path, passes through unchanged.
    QString here(const QString& relative) const { return QString(relative).replace(kHere, m_dir->path()); }
    QString binDir() const { return m_dir->filePath(QStringLiteral("bin")); }

    // Made anew by init() for each row, so no row sees files of another; the folder is deleted
    // along with the object.
    std::unique_ptr<QTemporaryDir> m_dir;
    // In the order of kVariables; a null entry means the variable was not set, an empty one that
    // it was set to nothing.
    QByteArray m_saved[kVariableCount];
};

// The home, config and state folders are named in the environment but not created, so that a test
// can tell from their existence whether the code under test made them.
void TestAppPaths::init()
{
    for (int i = 0; i < kVariableCount; ++i)
        m_saved[i] = qgetenv(kVariables[i]);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir().mkpath(binDir()));
    qputenv("HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("home"))));
    setVariable("XDG_CONFIG_HOME", m_dir->filePath(QStringLiteral("config")));
    setVariable("XDG_STATE_HOME", m_dir->filePath(QStringLiteral("state")));
}

// Runs after a failed row too, so the next one starts from the real environment. The null check
// keeps a variable that was unset from coming back as an empty one.
void TestAppPaths::cleanup()
{
    for (int i = 0; i < kVariableCount; ++i) {
        if (m_saved[i].isNull())
            qunsetenv(kVariables[i]);
        else
            qputenv(kVariables[i], m_saved[i]);
    }
}

void TestAppPaths::locate_data()
{
    QTest::addColumn<QString>("beside"); // what is called etc beside the executable: "", "folder" or "file"
    QTest::addColumn<QString>("configHome");
    QTest::addColumn<QString>("stateHome");
    QTest::addColumn<AppPaths::Layout>("layout");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("logs");

    // Paths go in with the "@" mark because a row cannot know the temporary folder: init() makes
    // it after the table has been filled. locate() puts the real path in through here().
    const auto row = [](const char* name, const char* beside, const QString& configHome, const QString& stateHome,
                        AppPaths::Layout layout, const char* root, const char* logs) {
        QTest::newRow(name) << QString::fromUtf8(beside) << configHome << stateHome << layout << QString::fromUtf8(root)
                            << QString::fromUtf8(logs);
    };
    const auto portable = AppPaths::Layout::Portable;
    const auto perUser = AppPaths::Layout::PerUser;
    const QString config = QStringLiteral("@/xdg-config");
    const QString state = QStringLiteral("@/xdg-state");
    const char* const homeRoot = "@/home/.config/Tendwell";
    const char* const homeLogs = "@/home/.local/state/Tendwell/logs";
    row("etc/ beside: portable, whatever the environment says", "folder", config, state, portable, "@/bin",
        "@/bin/logs");
    row("no etc/ beside: the XDG folders", "", config, state, perUser, "@/xdg-config/Tendwell",
        "@/xdg-state/Tendwell/logs");
    // init() sets HOME to "@/home", which is where these expected paths come from.
    row("XDG folders unset: under HOME", "", kUnset, kUnset, perUser, homeRoot, homeLogs);
    row("XDG folders empty: as unset", "", QString(), QString(), perUser, homeRoot, homeLogs);
    // These values carry no "@", so they reach the environment as the bare relative words, and the
    // expected result is the same as for unset variables.
    row("XDG folders relative: ignored", "", QStringLiteral("config"), QStringLiteral("state"), perUser, homeRoot,
        homeLogs);
    // The expected paths hold a single slash at the join, so "@/xdg-state//" must still give
    // "@/xdg-state/Tendwell/logs".
    row("XDG folders with a trailing slash", "", config + QLatin1Char('/'), state + QStringLiteral("//"), perUser,
        "@/xdg-config/Tendwell", "@/xdg-state/Tendwell/logs");
    // Existence alone must not select the portable layout; the entry has to be a folder.
    row("a file named etc beside is no etc/ folder", "file", config, state, perUser, "@/xdg-config/Tendwell",
        "@/xdg-state/Tendwell/logs");
}

void TestAppPaths::locate()
{
    QFETCH(QString, beside);
    QFETCH(QString, configHome);
    QFETCH(QString, stateHome);
    QFETCH(AppPaths::Layout, layout);
    QFETCH(QString, root);
    QFETCH(QString, logs);

    // With an empty beside neither branch runs, and bin/ stays without any entry called etc.
    const QString etc = binDir() + QStringLiteral("/etc");
    if (beside == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(etc));
    else if (beside == QLatin1String("file"))
        QVERIFY(writeFile(etc, "{}"));
    setVariable("XDG_CONFIG_HOME", here(configHome));
    setVariable("XDG_STATE_HOME", here(stateHome));

    const AppPaths paths = AppPaths::locate(binDir());
    QCOMPARE(paths.layout(), layout);
    QCOMPARE(paths.root(), here(root));
    // In both layouts etc/ lies directly under the root, whereas the logs have a root of their own
    // in the per-user one.
    QCOMPARE(paths.etcDir(), here(root) + QStringLiteral("/etc"));
    QCOMPARE(paths.logsDir(), here(logs));
    // Deciding makes nothing.
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("xdg-config"))));
    // Covers the rows that fall back to HOME, as the line above covers those that use the XDG
    // folder.
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("home"))));
}

// Each value is one that cannot serve as a home folder, so the account's entry in the user
// database has to be used instead.
void TestAppPaths::homeComesFromTheAccountWithoutHome_data()
{
    QTest::addColumn<QString>("home");
    QTest::newRow("HOME unset") << kUnset;
    QTest::newRow("HOME empty") << QString();
    QTest::newRow("HOME relative") << QStringLiteral("home");
    QTest::newRow("HOME the root") << QStringLiteral("/");
}

// As under init systems that start programs without HOME: never a folder at the root.
void TestAppPaths::homeComesFromTheAccountWithoutHome()
{
    QFETCH(QString, home);
    const passwd* account = ::getpwuid(::getuid());
    // An account whose own entry is missing, relative or "/" offers no usable folder to expect, so
    // the test is skipped rather than failed.
    if (!account || !QDir::isAbsolutePath(QFile::decodeName(account->pw_dir))
        || QDir::cleanPath(QFile::decodeName(account->pw_dir)) == QDir::rootPath())
        QSKIP("this account has no home folder of its own");
    // Copied out before AppPaths runs, because a further getpwuid() call may overwrite the record
    // that account points to.
    const QString accountHome = QDir::cleanPath(QFile::decodeName(account->pw_dir));
    setVariable("HOME", home);
    // With these set, the paths would not depend on the home folder at all. The expected paths lie
    // in the real home of whoever runs the test, so it stops at locate() and never calls
    // prepare().
    setVariable("XDG_CONFIG_HOME", kUnset);
    setVariable("XDG_STATE_HOME", kUnset);

    QCOMPARE(AppPaths::userHome(), accountHome);
    const AppPaths paths = AppPaths::locate(binDir());
    QCOMPARE(paths.problem(), QString());
    QCOMPARE(paths.root(), accountHome + QStringLiteral("/.config/Tendwell"));
    QCOMPARE(paths.logsDir(), accountHome + QStringLiteral("/.local/state/Tendwell/logs"));
}

// Each row says which copies of the example program exist and which path the generated
// service.conf must name. With both present the one in lib/tendwell/ wins, and with neither that
// same path is still written.
void TestAppPaths::firstStartMakesDefaults_data()
{
    QTest::addColumn<QString>("prefix"); // the folder the program was unpacked into, holding bin/
    QTest::addColumn<bool>("installedExample");
    QTest::addColumn<bool>("besideExample");
    QTest::addColumn<QString>("expectedBin");

    QTest::newRow("installed: the example in lib/tendwell/")
        << "usr" << true << false << "usr/lib/tendwell/tendwell-heartbeat";
    QTest::newRow("both: the installed one") << "usr" << true << true << "usr/lib/tendwell/tendwell-heartbeat";
    QTest::newRow("a build folder without etc/: the example beside")
        << "usr" << false << true << "usr/bin/tendwell-heartbeat";
    QTest::newRow("no example at all: named where it belongs")
        << "usr" << false << false << "usr/lib/tendwell/tendwell-heartbeat";
    // The folder name holds a double quote, a backslash and characters outside ASCII, so a path
    // pasted into the JSON text without escaping would not parse back to the same string.
    QTest::newRow("a folder name that JSON escapes")
        << "a \"quoted\\ 服务" << true << false << "a \"quoted\\ 服务/lib/tendwell/tendwell-heartbeat";
}

// The per-user etc/ holds the default comm.conf and a service.conf with the example, switched off, named by an
// absolute path, since a bare name would be looked for in the configuration folder.
void TestAppPaths::firstStartMakesDefaults()
{
    QFETCH(QString, prefix);
    QFETCH(bool, installedExample);
    QFETCH(bool, besideExample);
    QFETCH(QString, expectedBin);

    // For the prefix "usr" these are usr/bin and usr/lib/tendwell. Both folders exist in every
    // row, so the rows differ only in the example files; bin/ has no etc/, which gives the
    // per-user layout.
    const QString bin = m_dir->filePath(prefix + QStringLiteral("/bin"));
    const QString privateDir = m_dir->filePath(prefix + QStringLiteral("/lib/tendwell"));
    QVERIFY(QDir().mkpath(bin) && QDir().mkpath(privateDir));
    if (installedExample)
        QVERIFY(writeFile(privateDir + QStringLiteral("/tendwell-heartbeat"), "#!/bin/sh\n"));
    if (besideExample)
        QVERIFY(writeFile(bin + QStringLiteral("/tendwell-heartbeat"), "#!/bin/sh\n"));

    const AppPaths paths = AppPaths::locate(bin);
    QCOMPARE(paths.layout(), AppPaths::Layout::PerUser);
    QString error;
    QCOMPARE(paths.prepare(&error), AppPaths::Preparation::Created);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The same call a second time finds etc/ in place and must report Ready, not create it again.
    QCOMPARE(paths.prepare(&error), AppPaths::Preparation::Ready);

    const QString sources = QStringLiteral(TENDWELL_SOURCE_DIR "/resources/etc/");
    QCOMPARE(readFile(paths.etcDir() + QStringLiteral("/comm.conf")), readFile(sources + QStringLiteral("comm.conf")));
    // The expected value is the shipped template with the first service's bin replaced, so a
    // change to the template's other fields needs no change here.
    nlohmann::json expected
        = nlohmann::json::parse(readFile(sources + QStringLiteral("service.conf.in")).toStdString());
    expected["service"][0]["bin"] = m_dir->filePath(expectedBin).toStdString();
    const QByteArray made = readFile(paths.etcDir() + QStringLiteral("/service.conf"));
    // Parsing without exceptions turns malformed text into a discarded value, which equals no
    // object, so bad output fails the comparison instead of throwing out of the test.
    QCOMPARE(nlohmann::json::parse(made.toStdString(), nullptr, false), expected);
    // Reads the template's value, but since the generated file was just found equal to it, this
    // holds for that file as well.
    QCOMPARE(expected["service"][0]["autostart"], false);

    // The program's own loader must accept the file too, and give back the unescaped path.
    ConfigFile config;
    ServiceMap table;
    QVERIFY(config.LoadConf(paths.etcDir() + QStringLiteral("/service.conf"), table));
    QCOMPARE(table.size(), 1);
    QCOMPARE(table.first().bin, m_dir->filePath(expectedBin));
    // Nothing half made is left beside it, and the logs' folder is for whoever writes logs to make.
    QCOMPARE(QDir(paths.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList { QStringLiteral("etc") });
    QVERIFY(!QFileInfo::exists(paths.logsDir()));
}

void TestAppPaths::etcThatExistsIsLeftAlone_data()
{
    QTest::addColumn<bool>("portable");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("portable etc/, empty: no file is made in it") << true << QStringList {};
    QTest::newRow("portable etc/ with a service.conf") << true << QStringList { "service.conf" };
    QTest::newRow("the user's etc/, empty") << false << QStringList {};
    QTest::newRow("the user's etc/ with their service.conf") << false << QStringList { "service.conf" };
}

// A folder that exists is the operator's: no default file is added to it, nor is any file of it rewritten.
void TestAppPaths::etcThatExistsIsLeftAlone()
{
    QFETCH(bool, portable);
    QFETCH(QStringList, files);

    // The per-user path follows from init(), which points XDG_CONFIG_HOME at the config folder.
    const QString etc
        = portable ? binDir() + QStringLiteral("/etc") : m_dir->filePath(QStringLiteral("config/Tendwell/etc"));
    QVERIFY(QDir().mkpath(etc));
    for (const QString& file : files)
        QVERIFY(writeFile(etc + QLatin1Char('/') + file, "{ \"service\": [] }\n"));

    const AppPaths paths = AppPaths::locate(binDir());
    QCOMPARE(paths.etcDir(), etc);
    QCOMPARE(paths.prepare(), AppPaths::Preparation::Ready);
    // An exact comparison of the listing, so a default file added to the folder would show, also
    // in the rows where it starts out empty.
    QCOMPARE(QDir(etc).entryList(QDir::Files), files);
    for (const QString& file : files)
        QCOMPARE(readFile(etc + QLatin1Char('/') + file), QByteArray("{ \"service\": [] }\n"));
    // The place of the other layout must stay untouched: no config folder when portable, no
    // bin/etc when per-user.
    QVERIFY(!QFileInfo::exists(m_dir->filePath(portable ? QStringLiteral("config") : QStringLiteral("bin/etc"))));
}

// A regular file stands where a parent folder would be needed, so creation fails even for root,
// whom permission bits would not stop. The message must name the root folder it was about.
void TestAppPaths::folderThatCannotBeMadeFails()
{
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("plain-file")), "x"));
    setVariable("XDG_CONFIG_HOME", m_dir->filePath(QStringLiteral("plain-file/config")));
    const AppPaths paths = AppPaths::locate(binDir());
    QString error;
    QCOMPARE(paths.prepare(&error), AppPaths::Preparation::Failed);
    QVERIFY2(error.contains(paths.root()), qPrintable(error));
}

// The per-user row also lists the parents, since init() creates none of them and each must get the
// strict mode. In the portable row bin/ is left out, being made by init() and not for the logs.
void TestAppPaths::logsAreTheOwnersAlone_data()
{
    QTest::addColumn<bool>("portable");
    QTest::addColumn<QStringList>("made"); // the folders made for the logs, within the test's folder

    QTest::newRow("portable") << true << QStringList { "bin/logs" };
    QTest::newRow("per-user") << false << QStringList { "state", "state/Tendwell", "state/Tendwell/logs" };
}

// What services print may hold anything, so no other user reads it: the folders made for the logs are 0700 and the
// files 0600, rotated ones included, even under a umask that lets everything through.
void TestAppPaths::logsAreTheOwnersAlone()
{
    QFETCH(bool, portable);
    QFETCH(QStringList, made);
    if (portable)
        QVERIFY(QDir().mkpath(binDir() + QStringLiteral("/etc")));
    const AppPaths paths = AppPaths::locate(binDir());
    QCOMPARE(paths.layout(), portable ? AppPaths::Layout::Portable : AppPaths::Layout::PerUser);

    // With a mask of 0 the modes seen below are the ones the code asked for, not ones the runner's
    // umask narrowed. The inner block destroys the writer before the mask is restored, so its
    // files are all made under this mask.
    const mode_t savedMask = ::umask(0);
    {
        LogLimits limits;
        // Each batch is 60 characters and a newline, 61 bytes: one fits within 100, two would take
        // 122. Three batches are therefore expected to leave the current file and two rotated
        // ones, as many as keep allows.
        limits.maxBytes = 100;
        limits.keep = 2;
        LogWriter writer(paths.logsDir(), limits);
        for (int i = 0; i < 3; ++i) {
            LogBatch batch;
            batch.addLines(QByteArray(60, 'x') + '\n', 1);
            writer.hand(QStringLiteral("{aaaaaaaa-0000-4000-8000-000000000001}"), batch);
            writer.flush();
        }
    }
    ::umask(savedMask);

    const auto modeOf = [](const QString& path) {
        // The mask 07777 keeps the set-id and sticky bits in the result, so a stray one fails the
        // comparison too. A path that cannot be read gives -1, which matches no expected mode.
        struct stat status;
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
    };
    for (const QString& folder : made)
        QCOMPARE(modeOf(m_dir->filePath(folder)), 0700);
    const QStringList files = QDir(paths.logsDir()).entryList(QDir::Files);
    // Checked before the modes, since the loop below would pass without testing anything if the
    // list were empty. The braces of the id given to the writer are absent from the file names.
    QCOMPARE(files,
             QStringList({ "aaaaaaaa-0000-4000-8000-000000000001.log", "aaaaaaaa-0000-4000-8000-000000000001.log.1",
                           "aaaaaaaa-0000-4000-8000-000000000001.log.2" }));
    for (const QString& file : files)
        QCOMPARE(modeOf(paths.logsDir() + QLatin1Char('/') + file), 0600);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestAppPaths)
#include "tst_apppaths.moc"
