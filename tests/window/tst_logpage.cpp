// The log page of the main window as a viewer, with real services and the log files they leave.
#include "LogHistoryDialog.h"
#include "LogHistoryView.h"
#include "LogTimestamp.h"
#include "LogViewPanel.h"
#include "ServiceLogFile.h"
#include "WindowFixture.h"
#include "support/FileMode.h"
#include "support/LogCapture.h"
#include "support/MarkedColumns.h"
#include "support/ModalAnswers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QUrl>

namespace
{

// The log file is named after the id without its braces, so this one ends up in
// logs/aaaaaaaa-0000-4000-8000-000000000001.log.
const QString kIdA = QStringLiteral("{aaaaaaaa-0000-4000-8000-000000000001}");
const QString kIdB = QStringLiteral("{bbbbbbbb-0000-4000-8000-000000000002}");

// Strips the time from each line of a log file and returns the texts in file order. The cut is
// made in bytes before decoding, which works because the time takes one byte per character. The
// newline at the end of the file leaves an empty last piece, which is skipped.
QStringList fileTexts(const QByteArray& content)
{
    QStringList texts;
    for (const QByteArray& line : content.split('\n')) {
        if (!line.isEmpty())
            texts << QString::fromUtf8(line.mid(LogTimestamp::kLength));
    }
    return texts;
}

} // namespace

// Takes the addresses that would otherwise go to the desktop's file manager.
class UrlCatcher final : public QObject
{
    Q_OBJECT

public:
    // The handler lasts as long as the object, so a check that fails and returns early still
    // unregisters it.
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }
};

// Each test function gets its own WindowFixture, with the services Alpha and Beta already
// configured but no window yet. What a test wants to change in the configuration or on disk it
// writes first; open() then builds the window on it.
class TestLogPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_log = std::make_unique<LogCapture>(); }
    void init();
    void cleanup() { m_fixture.reset(); }

    void aRunReachesThePageAndItsFile();
    void thePageShowsTheTimesOfTheFile();
    void onlyMatchesAndTheirCount();
    void theFileIsCompleteWhenTheWindowCloses();
    void commConfPlacesTheFilesAndStopsTheEcho();
    void linesThatCannotBeWrittenAreToldOnThePage();
    void theFolderInUseIsNamedAtStart_data();
    void theFolderInUseIsNamedAtStart();
    void anOpenDefaultFolderIsNarrowed_data();
    void anOpenDefaultFolderIsNarrowed();
    void filterListsTheServicesAndNarrowsThePage();
    void searchBoxHighlightsAndSteps();
    void followButtonTracksScrolling();
    void opensTheFileAndTheFolder();
    void historyOpensFromTheFilterAndTheRow();

private:
    // Needs an open window, so it can be used only after open().
    template <typename T> T* child(const char* name) const
    {
        return m_fixture->window->findChild<T*>(QString::fromLatin1(name));
    }
    QStringList pageTexts() const;
    void runToEnd(const QString& id);
    // An empty dir stands for the default folder, logs below the application directory.
    QString logPath(const QString& id, const QString& dir = QString()) const
    {
        return ServiceLogFile::path(dir.isEmpty() ? m_fixture->path(QStringLiteral("logs")) : dir, id);
    }

    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<WindowFixture> m_fixture;
};

void TestLogPage::init()
{
    // Emptied before the window opens, so messages logged during the start are still there for a
    // test to count.
    LogCapture::clear();
    m_fixture = std::make_unique<WindowFixture>();
    // Alpha prints two lines and Beta one. With the start and the exit line, a full run gives four
    // rows for Alpha and three for Beta, and the numbers in the tests follow from that.
    m_fixture->writeServices(
        { WindowFixture::service(kIdA, QStringLiteral("Alpha"), QStringLiteral("--out a1\\na2\\n")),
          WindowFixture::service(kIdB, QStringLiteral("Beta"), QStringLiteral("--out b1\\n")) });
}

// Walks every row, including those hidden by the service filter or by the matches-only box. The
// texts come without the time but with the service in front, as in "[Alpha] a1".
QStringList TestLogPage::pageTexts() const
{
    QStringList texts;
    for (int i = 0; i < m_fixture->log()->count(); ++i)
        texts << m_fixture->logText(i);
    return texts;
}

// Starts a service and returns when the page shows one more exit row than before, so it can be
// called repeatedly for the same service. The exits of all services are counted together, so no
// other may be ending meanwhile. It relies on the page taking new rows: while the page is paused
// it would run into its timeout. It waits for the page, not for the file, which may be written a
// little later.
void TestLogPage::runToEnd(const QString& id)
{
    const int exits = pageTexts().filter(QStringLiteral("程序退出")).size();
    m_fixture->window->onStartService(id);
    QTRY_COMPARE_WITH_TIMEOUT(pageTexts().filter(QStringLiteral("程序退出")).size(), exits + 1, 20000);
}

void TestLogPage::aRunReachesThePageAndItsFile()
{
    m_fixture->open();
    runToEnd(kIdA);
    const QStringList expected { "程序启动", "a1", "a2", "程序退出，退出代码:0 正常退出" };
    // Retried, because the writer gathers lines before it writes them and can be behind the page.
    QTRY_COMPARE(fileTexts(m_fixture->readFile(QStringLiteral("logs/aaaaaaaa-0000-4000-8000-000000000001.log"))),
                 expected);
    QCOMPARE(pageTexts().size(), 4);
    // Start and exit stand out; output does not.
    const QListWidget* log = m_fixture->log();
    QVERIFY(log->item(0)->data(Qt::ForegroundRole).isValid());
    QVERIFY(!log->item(1)->data(Qt::ForegroundRole).isValid());
    QVERIFY(log->item(3)->data(Qt::ForegroundRole).isValid());
}

// The time in front of a row is when the line was read, the same as in its file, not when the page drew it.
void TestLogPage::thePageShowsTheTimesOfTheFile()
{
    m_fixture->open();
    runToEnd(kIdA);
    QStringList fileTimes;
    const QByteArray content = m_fixture->readFile(QStringLiteral("logs/aaaaaaaa-0000-4000-8000-000000000001.log"));
    for (const QByteArray& line : content.split('\n')) {
        // Here the part that fileTexts() throws away is kept.
        if (!line.isEmpty())
            fileTimes << QString::fromUtf8(line.left(LogTimestamp::kLength));
    }
    QStringList pageTimes;
    for (int i = 0; i < m_fixture->log()->count(); ++i)
        pageTimes << m_fixture->log()->item(i)->text().left(LogTimestamp::kLength);
    // The number is checked first, so that an empty page and an empty file cannot pass as equal.
    QCOMPARE(pageTimes.size(), 4);
    QCOMPARE(pageTimes, fileTimes);
}

void TestLogPage::onlyMatchesAndTheirCount()
{
    m_fixture->open();
    runToEnd(kIdA);
    runToEnd(kIdB);
    auto* count = child<QLabel>("labelLogMatches");
    QVERIFY(count->text().isEmpty());
    // Finds a1 and b1. The digits in the times do not count, nor do the start and exit rows, which
    // contain no 1.
    QTest::keyClicks(child<QLineEdit>("editLogSearch"), QStringLiteral("1"));
    QCOMPARE(count->text(), QStringLiteral("2 条匹配"));
    child<QCheckBox>("checkLogOnlyMatches")->click();
    QStringList shown;
    for (int i = 0; i < m_fixture->log()->count(); ++i) {
        if (!m_fixture->log()->item(i)->isHidden())
            shown << m_fixture->logText(i);
    }
    QCOMPARE(shown, (QStringList { "[Alpha] a1", "[Beta] b1" }));
    // Index 0 is all services, 1 is Alpha and 2 is Beta. The count follows the filter, so only b1
    // is left of the two matches.
    child<QComboBox>("comboLogService")->setCurrentIndex(2);
    QCOMPARE(count->text(), QStringLiteral("1 条匹配"));
    // New rows are searched as they arrive: the second run brings another b1, and the count goes
    // from 1 to 2.
    runToEnd(kIdB);
    QCOMPARE(count->text(), QStringLiteral("2 条匹配"));
    child<QLineEdit>("editLogSearch")->clear();
    QVERIFY(count->text().isEmpty());
}

void TestLogPage::theFileIsCompleteWhenTheWindowCloses()
{
    // Replaces the two services from init(); it has to happen before open(), which loads them.
    m_fixture->writeServices({ WindowFixture::service(kIdA, QStringLiteral("Alpha"), QStringLiteral("--flood 3000")) });
    m_fixture->open();
    runToEnd(kIdA);
    // At once: the writer still gathers, and its end must write what it holds.
    m_fixture->window.reset();
    // Read once and without a retry: with the window gone, everything must already be in the file.
    const QStringList texts
        = fileTexts(m_fixture->readFile(QStringLiteral("logs/aaaaaaaa-0000-4000-8000-000000000001.log")));
    QCOMPARE(texts.size(), 3002);
    QCOMPARE(texts.at(1), QStringLiteral("line 1"));
    QCOMPARE(texts.at(3000), QStringLiteral("line 3000"));
    QVERIFY(texts.last().startsWith(QStringLiteral("程序退出")));
}

void TestLogPage::commConfPlacesTheFilesAndStopsTheEcho()
{
    // A relative logDir counts from the application directory.
    m_fixture->writeFile(QStringLiteral("etc/comm.conf"), R"({"logDir": "elsewhere", "echoServiceOutput": false})");
    m_fixture->open();
    runToEnd(kIdB);
    // The global readFile takes a full path, while the fixture's own takes one below the
    // application directory. Three lines are expected: start, b1 and exit.
    QTRY_COMPARE(fileTexts(::readFile(logPath(kIdB, m_fixture->path(QStringLiteral("elsewhere"))))).size(), 3);
    // The default folder must not even be created when logDir names another.
    QVERIFY(!QFileInfo::exists(m_fixture->path(QStringLiteral("logs"))));
    // An echoed line would appear in the program's own log in quotes. Switching the echo off
    // leaves the page as it was, which the last check shows.
    QCOMPARE(LogCapture::count(QStringLiteral("\"b1\"")), 0);
    QVERIFY(pageTexts().contains(QStringLiteral("[Beta] b1")));
}

void TestLogPage::linesThatCannotBeWrittenAreToldOnThePage()
{
    // A file where the logs folder should be.
    m_fixture->writeFile(QStringLiteral("logs"), "not a folder");
    m_fixture->open();
    runToEnd(kIdB);
    QTRY_VERIFY(!pageTexts().filter(QStringLiteral("[Beta] 日志文件写入失败")).isEmpty());
    // A run has three lines to lose, but the failure is told once and not for each of them. The
    // notice about the folder at the start says 日志目录, so this filter does not pick it up.
    QCOMPARE(pageTexts().filter(QStringLiteral("日志文件")).size(), 1);
}

// Before any service has a line to lose: the log names the folder the files go to, and the log and the page say
// when it cannot be written.
void TestLogPage::theFolderInUseIsNamedAtStart_data()
{
    QTest::addColumn<QByteArray>("commConf");
    QTest::addColumn<QString>("setUp"); // what stands at the folder's place: "", "file", "link to file"
    QTest::addColumn<QString>("folder");
    // Whether the folder can be used, and so whether the complaint is expected in the log and on
    // the page.
    QTest::addColumn<bool>("writable");

    QTest::newRow("the default") << QByteArray("{}") << ""
                                 << "logs" << true;
    QTest::newRow("logDir") << QByteArray(R"({"logDir": "elsewhere"})") << ""
                            << "elsewhere" << true;
    QTest::newRow("logDir a file") << QByteArray(R"({"logDir": "elsewhere"})") << "file"
                                   << "elsewhere" << false;
    QTest::newRow("logDir a link to a file") << QByteArray(R"({"logDir": "elsewhere"})") << "link to file"
                                             << "elsewhere" << false;
    // Here the obstacle is the parent: elsewhere is a file, so elsewhere/logs can never be created
    // below it.
    QTest::newRow("logDir below a file") << QByteArray(R"({"logDir": "elsewhere/logs"})") << "file"
                                         << "elsewhere/logs" << false;
    QTest::newRow("the default a file") << QByteArray("{}") << "file"
                                        << "logs" << false;
}

void TestLogPage::theFolderInUseIsNamedAtStart()
{
    QFETCH(QByteArray, commConf);
    QFETCH(QString, setUp);
    QFETCH(QString, folder);
    QFETCH(bool, writable);
    m_fixture->writeFile(QStringLiteral("etc/comm.conf"), commConf);
    // The first part of the path is where the obstacle goes: "elsewhere/logs" gives "elsewhere",
    // and "logs" stays "logs".
    const QString blocked = m_fixture->path(folder.section(QLatin1Char('/'), 0, 0));
    if (setUp == QLatin1String("file")) {
        m_fixture->writeFile(folder.section(QLatin1Char('/'), 0, 0), "not a folder");
    } else if (setUp == QLatin1String("link to file")) {
        m_fixture->writeFile(QStringLiteral("target"), "a file");
        // The link is created at the folder's place and points to an ordinary file, so something
        // exists there but it is not a folder.
        QVERIFY(QFile::link(m_fixture->path(QStringLiteral("target")), blocked));
    }
    m_fixture->open();
    const QString dir = QDir::toNativeSeparators(m_fixture->path(folder));
    const QString named = QStringLiteral("services' logs in ") + dir;
    // The folder is named exactly once in every row, also when it cannot be written.
    QCOMPARE(LogCapture::countContaining(named), 1);
    // The origin of the folder is mentioned only if comm.conf sets it; the raw text of the file
    // decides what to expect.
    QCOMPARE(LogCapture::countContaining(QStringLiteral("(logDir of etc/comm.conf)")),
             commConf.contains("logDir") ? 1 : 0);
    QCOMPARE(LogCapture::countContaining(QStringLiteral(" cannot be written: ")), writable ? 0 : 1);
    const QStringList told = pageTexts().filter(QStringLiteral("日志目录无法写入：") + dir);
    QCOMPARE(told.size(), writable ? 0 : 1);
    // The reason is part of the row, and it is the same for a file, a link to a file and a file
    // further up the path.
    if (!writable)
        QVERIFY2(told.first().contains(QStringLiteral("is not a folder")), qPrintable(told.first()));
}

// Older versions made the default folder open to every user; one that logDir names keeps whatever its operator gave it.
void TestLogPage::anOpenDefaultFolderIsNarrowed_data()
{
    QTest::addColumn<QByteArray>("commConf");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("narrowed");

    QTest::newRow("the default") << QByteArray("{}") << "logs" << true;
    QTest::newRow("logDir") << QByteArray(R"({"logDir": "elsewhere"})") << "elsewhere" << false;
}

void TestLogPage::anOpenDefaultFolderIsNarrowed()
{
    QFETCH(QByteArray, commConf);
    QFETCH(QString, folder);
    QFETCH(bool, narrowed);
    m_fixture->writeFile(QStringLiteral("etc/comm.conf"), commConf);
    const QString dir = m_fixture->path(folder);
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    // In octal this is 0755, and owner alone is 0700.
    const QFile::Permissions open = owner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    QVERIFY(QDir().mkpath(dir));
    // A mode of zero means that the platform has no such modes, so there is nothing to compare.
    if (!unixFileMode(dir))
        QSKIP("a folder here takes the access list of the one above it: no mode is open to narrow");
    // Set explicitly, because the mode that mkpath() leaves depends on the umask of whoever runs
    // the test.
    QVERIFY(QFile::setPermissions(dir, open));
    m_fixture->open();
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    // Qt also reports what the current user may do, in separate flags that depend on who runs the
    // test. The mask drops those and keeps owner, group and others.
    QCOMPARE(QFileInfo(dir).permissions() & (owner | others), narrowed ? owner : open);
    QCOMPARE(LogCapture::countContaining(QStringLiteral("were open to other users")), narrowed ? 1 : 0);
}

void TestLogPage::filterListsTheServicesAndNarrowsThePage()
{
    m_fixture->open();
    auto* combo = child<QComboBox>("comboLogService");
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->itemText(0), QStringLiteral("全部服务"));
    QCOMPARE(combo->itemText(1), QStringLiteral("Alpha"));
    QCOMPARE(combo->itemText(2), QStringLiteral("Beta"));
    // With all services selected there is no single file that the button could open.
    QVERIFY(!child<QPushButton>("btnLogOpenFile")->isEnabled());
    runToEnd(kIdA);
    runToEnd(kIdB);

    combo->setCurrentIndex(2);
    QVERIFY(child<QPushButton>("btnLogOpenFile")->isEnabled());
    QStringList shown;
    for (int i = 0; i < m_fixture->log()->count(); ++i) {
        if (!m_fixture->log()->item(i)->isHidden())
            shown << m_fixture->logText(i);
    }
    // Beta's start, output and exit. Alpha's four rows are still in the list, only hidden.
    QCOMPARE(shown.size(), 3);
    QVERIFY(shown.filter(QStringLiteral("[Alpha]")).isEmpty());

    // A service that goes keeps the filter's other choices.
    ModalAnswers answers;
    // Deleting asks first, so the answer has to be waiting before the call.
    answers.nextBox(QMessageBox::Yes);
    m_fixture->window->onDeleteService(kIdA);
    // Beta moves from index 2 to index 1 when Alpha goes, and the selection has to move with the
    // service instead of staying at its number.
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->currentText(), QStringLiteral("Beta"));
    // Its log file stays.
    QVERIFY(QFileInfo::exists(logPath(kIdA)));
}

void TestLogPage::searchBoxHighlightsAndSteps()
{
    m_fixture->open();
    runToEnd(kIdA);
    auto* search = child<QLineEdit>("editLogSearch");
    // Typed in capitals on purpose: the search ignores case until the box for it is ticked further
    // down.
    QTest::keyClicks(search, QStringLiteral("A2"));
    QListWidget* log = m_fixture->log();
    // The match itself is marked, not its row.
    const auto marked = [log](int row) {
        // Gives the first and last pixel columns of the row that carry the mark's colour, with -1
        // as the first when there is none.
        return markedColumns(*log->viewport(), log->visualItemRect(log->item(row)), LineSearch::markColour());
    };
    // Row 0 is the start, row 1 is a1, row 2 is a2 and row 3 is the exit.
    const QPair<int, int> match = marked(2);
    QVERIFY(match.first >= 0);
    // Last minus first plus one is the width of the mark; it may differ from the width of the text
    // by two pixels for rounding.
    QVERIFY(qAbs(match.second - match.first + 1 - log->fontMetrics().horizontalAdvance(QStringLiteral("a2"))) <= 2);
    // Everything drawn in front of the match, which is the time and "[Alpha] ". The mark must
    // begin after it, with up to ten pixels allowed for the item's margin.
    const int before = log->fontMetrics().horizontalAdvance(log->item(2)->text().left(LogTimestamp::kLength)
                                                            + QStringLiteral("[Alpha] "));
    QVERIFY(match.first > before && match.first < before + 10);
    QCOMPARE(marked(1).first, -1);
    // With case respected, "A2" no longer finds a2 and the mark has to go.
    child<QCheckBox>("checkLogCase")->setChecked(true);
    QCOMPARE(marked(2).first, -1);
    child<QCheckBox>("checkLogCase")->setChecked(false);

    // No row is current yet, so the step lands on the only match.
    QTest::mouseClick(child<QPushButton>("btnLogNext"), Qt::LeftButton);
    QCOMPARE(log->currentRow(), 2);

    child<QCheckBox>("checkLogRegex")->setChecked(true);
    // The group is never closed, so this is no valid expression, and the box shows it in red until
    // the text is valid again.
    search->setText(QStringLiteral("a("));
    QVERIFY(search->styleSheet().contains(QStringLiteral("red")));
    // The anchors hold for the service's own text. If the time and "[Alpha] " belonged to it, ^a
    // could not match at a1.
    search->setText(QStringLiteral("^a\\d$"));
    QVERIFY(search->styleSheet().isEmpty());
    QVERIFY(marked(1).first >= 0);
    // Both a1 and a2 match now, so one step back from row 2 arrives at row 1.
    QTest::mouseClick(child<QPushButton>("btnLogPrevious"), Qt::LeftButton);
    QCOMPARE(log->currentRow(), 1);
}

void TestLogPage::followButtonTracksScrolling()
{
    // 200 lines make 202 rows, far more than fit, so there is something to scroll.
    m_fixture->writeServices({ WindowFixture::service(kIdA, QStringLiteral("Alpha"), QStringLiteral("--flood 200")) });
    m_fixture->open();
    // The log page has to be in front, or the paused bar would count as invisible whatever its
    // state.
    m_fixture->window->findChild<QListWidget*>(QStringLiteral("listWidgetMenu"))->setCurrentRow(1);
    runToEnd(kIdA);
    auto* follow = child<QPushButton>("btnLogFollow");
    auto* pausedBar = child<QWidget>("logPausedBar");
    QVERIFY(follow->isChecked());
    QVERIFY(!pausedBar->isVisible());
    // Leaving the end of the list is what stops the following; no button is pressed.
    m_fixture->log()->verticalScrollBar()->setValue(0);
    QVERIFY(!follow->isChecked());
    QVERIFY(pausedBar->isVisible());
    QCOMPARE(child<QLabel>("labelLogPaused")->text(), QStringLiteral("已暂停 · 0 条新日志"));
    // runToEnd() cannot be used here: it waits for an exit row that a paused page does not show.
    m_fixture->window->onStartService(kIdA);
    // Paused, the second run shows only in its file.
    QTRY_COMPARE_WITH_TIMEOUT(fileTexts(::readFile(logPath(kIdA))).filter(QStringLiteral("程序退出")).size(), 2, 20000);
    // Gives the feed two of its intervals to deliver. Only then does an unchanged number of rows
    // mean that the page held the new ones back and not that they were still on their way.
    QTest::qWait(2 * LogFeed::kDrainIntervalMs);
    QCOMPARE(pageTexts().size(), 202);
    QCOMPARE(child<QLabel>("labelLogPaused")->text(), QStringLiteral("已暂停 · 202 条新日志"));
    QTest::mouseClick(follow, Qt::LeftButton);
    QVERIFY(follow->isChecked());
    QVERIFY(!pausedBar->isVisible());
    // Nothing was lost during the pause: the 202 rows from before and the 202 that waited.
    QCOMPARE(pageTexts().size(), 404);
    const QScrollBar* bar = m_fixture->log()->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());

    // The bar's button goes back to the newest as the follow button does.
    m_fixture->log()->verticalScrollBar()->setValue(0);
    QVERIFY(pausedBar->isVisible());
    QTest::mouseClick(child<QPushButton>("btnLogNewest"), Qt::LeftButton);
    QVERIFY(follow->isChecked());
    QVERIFY(!pausedBar->isVisible());
    QCOMPARE(m_fixture->log()->verticalScrollBar()->value(), m_fixture->log()->verticalScrollBar()->maximum());
}

void TestLogPage::opensTheFileAndTheFolder()
{
    // In place before any click, so that no address gets out to the desktop.
    UrlCatcher catcher;
    m_fixture->open();
    child<QComboBox>("comboLogService")->setCurrentIndex(1);
    QTest::mouseClick(child<QPushButton>("btnLogOpenFile"), Qt::LeftButton);
    // Alpha has not run, so there is no file; the click explains that in the status bar and opens
    // nothing.
    QVERIFY(catcher.urls.isEmpty());
    QVERIFY(m_fixture->window->statusBar()->currentMessage().contains(QStringLiteral("还没有日志文件")));

    runToEnd(kIdA);
    // The exit row can be on the page before the writer has created the file, so the test waits
    // for it.
    QTRY_VERIFY(QFileInfo::exists(logPath(kIdA)));
    QTest::mouseClick(child<QPushButton>("btnLogOpenFile"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>("btnLogOpenFolder"), Qt::LeftButton);
    QCOMPARE(catcher.urls,
             (QList<QUrl> { QUrl::fromLocalFile(logPath(kIdA)), QUrl::fromLocalFile(m_fixture->path("logs")) }));
}

void TestLogPage::historyOpensFromTheFilterAndTheRow()
{
    m_fixture->open();
    auto* history = child<QPushButton>("btnLogHistory");
    // Like the button for the file, this one needs a single service to be chosen.
    QVERIFY(!history->isEnabled());
    runToEnd(kIdA);
    runToEnd(kIdA);
    child<QComboBox>("comboLogService")->setCurrentIndex(1);
    QVERIFY(history->isEnabled());
    QTest::mouseClick(history, Qt::LeftButton);
    auto* dialog = m_fixture->window->findChild<LogHistoryDialog*>();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("历史日志 - Alpha"));
    // Two runs of four lines each. The view may still be reading when the dialog appears, hence
    // the retry.
    QTRY_COMPARE(dialog->view()->lineCount(), qint64(8));
    // Lines count from 0, so 1 is the first line of output, after the start.
    QCOMPARE(dialog->view()->lineAt(1).mid(LogTimestamp::kLength), QStringLiteral("a1"));
    dialog->close();
    // The dialog is destroyed some time after close(). Without the wait, the search further down
    // could find this one instead of the new one.
    QTRY_VERIFY(!m_fixture->window->findChild<LogHistoryDialog*>());

    // 打开 on the row shows the service's lines on the log page, and its history from there.
    child<QComboBox>("comboLogService")->setCurrentIndex(0);
    // The filter and the page are both moved away first, so that what is checked below can only
    // come from onActionOpenApp().
    child<QListWidget>("listWidgetMenu")->setCurrentRow(0);
    m_fixture->services()->item(0)->setSelected(true);
    m_fixture->window->onActionOpenApp();
    QCOMPARE(child<QStackedWidget>("pages")->currentWidget()->objectName(), QStringLiteral("page_log"));
    // Each entry carries its service's id, braces included, as its data; the name is only what the
    // box shows.
    QCOMPARE(child<QComboBox>("comboLogService")->currentData().toString(), kIdA);
    QVERIFY(history->isEnabled());
    QTest::mouseClick(history, Qt::LeftButton);
    dialog = m_fixture->window->findChild<LogHistoryDialog*>();
    QVERIFY(dialog);
    QTRY_COMPARE(dialog->view()->lineCount(), qint64(8));
}

QTEST_MAIN(TestLogPage)
#include "tst_logpage.moc"
