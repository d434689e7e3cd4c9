/*
 * Checks how LogViewPanel fills and steers a QListWidget: the text, height and colour of rows, the
 * bound on their number, following and pausing, the service filter, search and copying. Each test
 * builds its own LogPage, feeds lines through the panel and reads the result from the list's
 * items, its scroll bar, the panel's signals or the painted pixels. While the page follows,
 * appended lines become rows before the call returns, so the counts are compared without waiting.
 * While it is paused, lines are held back and counted until following resumes, and the rows stay
 * as they were.
 */
#include "LogViewPanel.h"
#include "MatchHighlightDelegate.h"
#include "support/MarkedColumns.h"

#include <QApplication>
#include <QClipboard>

#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>

using Lines = QVector<LogViewPanel::Line>;

namespace
{

// The log page as the main window prepares it.
struct LogPage {
    QListWidget list;
    LogViewPanel* panel = new LogViewPanel(&list);

    LogPage()
    {
        list.setObjectName(QStringLiteral("listview_log"));
        list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list.setResizeMode(QListView::Adjust);
        list.setWordWrap(true);
        list.resize(800, 300);
        list.show();
    }

    QStringList texts() const
    {
        QStringList result;
        for (int i = 0; i < list.count(); ++i)
            result.append(list.item(i)->text());
        return result;
    }

    // The rows the filter lets through.
    QStringList shown() const
    {
        QStringList result;
        for (int i = 0; i < list.count(); ++i) {
            if (!list.item(i)->isHidden())
                result.append(list.item(i)->text());
        }
        return result;
    }

    // Builds the rows expected with the tag shown and the time off. Both arguments go into one
    // arg() call, so a "%2" inside a tag would not be replaced by the text.
    static QStringList decorated(const QVector<LogViewPanel::Line>& lines)
    {
        QStringList result;
        for (const LogViewPanel::Line& line : lines)
            result.append(QStringLiteral("[%1] %2").arg(line.tag, line.text));
        return result;
    }

    // Needs at least one row, since the last item is used without a check.
    int lastHeight() const { return list.item(list.count() - 1)->sizeHint().height(); }
};

// Counts from 0, so 2048 lines end with number 2047. The time is left at its default.
Lines numbered(const QString& stem, int count)
{
    Lines lines;
    for (int i = 0; i < count; ++i)
        lines.append({ QStringLiteral("Svc"), stem + QString::number(i) });
    return lines;
}

// A text that makes the line "[Svc] text" exactly target pixels wide, or an empty string.
QString textOfWidth(const QFontMetrics& metrics, int target)
{
    const QString prefix = QStringLiteral("[Svc] ");
    QString base;
    // Stops at the first width not below target - 80, which leaves at most 80 pixels for the
    // search below to fill.
    while (metrics.horizontalAdvance(prefix + base) < target - 80)
        base += QLatin1Char('a');
    // Tries up to 16 * 16 * 8 = 2048 mixes of wide and narrow characters. Their different widths
    // make it likely that one mix hits the target to the pixel in whatever font the machine has.
    for (int a = 0; a < 16; ++a) {
        for (int i = 0; i < 16; ++i) {
            for (int dot = 0; dot < 8; ++dot) {
                const QString text = base + QString(a, QLatin1Char('a')) + QString(i, QLatin1Char('i'))
                    + QString(dot, QLatin1Char('.'));
                // Measures the whole line again instead of adding up widths, because kerning can
                // make the sum of the parts differ from the width of the whole.
                if (metrics.horizontalAdvance(prefix + text) == target)
                    return text;
            }
        }
    }
    return QString();
}

} // namespace

// Qt Test calls each private slot as a test, except that a slot named like another with "_data"
// added supplies that test's rows. Renaming one of a pair without the other leaves the test with
// no data to fetch.
class TestLogViewPanel final : public QObject
{
    Q_OBJECT

private slots:
    void lineIsPrefixedPlainText_data();
    void lineIsPrefixedPlainText();
    void timeIsWhenTheLineWasRead();
    void toolTipShowsTheLineAsPrinted_data();
    void toolTipShowsTheLineAsPrinted();
    void historyKeepsNewest2049();
    void batchMatchesOneByOne_data();
    void batchMatchesOneByOne();
    void heightFollowsMeasuredWidth_data();
    void heightFollowsMeasuredWidth();
    void quickWidthCheckAgreesWithMeasurement_data();
    void quickWidthCheckAgreesWithMeasurement();
    void viewFollowsNewestLine();
    void scrollingUpPausesAndTheBottomResumes();
    void pausedKeepsTheRowsAndLosesNoLineThePageCanShow();
    void filterShowsOneService();
    void pausedCountsEveryNewLine();
    void matchesAreCountedAndCanShowAlone();
    void search_data();
    void search();
    void nextAndPreviousStepRoundTheEnds();
    void steppingToAnOlderMatchPausesFollowing();
    void copiesTheSelectedLinesInOrder();
    void startAndExitLinesStandOut_data();
    void startAndExitLinesStandOut();
    void clearedListStartsOver();
    void printedColoursArePainted();
};

void TestLogViewPanel::lineIsPrefixedPlainText_data()
{
    QTest::addColumn<bool>("showTime");
    QTest::addColumn<bool>("showTag");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");

    QTest::newRow("tag") << false << true << "Svc"
                         << "hello"
                         << "^\\[Svc\\] hello$";
    QTest::newRow("empty text") << false << true << "Svc"
                                << ""
                                << "^\\[Svc\\] $";
    QTest::newRow("markup") << false << true << "Svc"
                            << "<b>x</b><img src=\"y.png\">"
                            << "^\\[Svc\\] <b>x</b><img src=\"y.png\">$";
    // The line break and the blank at the end must both survive, so the text may be neither split
    // nor trimmed.
    QTest::newRow("line break kept") << false << true << "网关"
                                     << "a\nb "
                                     << "^\\[网关\\] a\nb $";
    QTest::newRow("no tag") << false << false << "Svc"
                            << "hello"
                            << "^hello$";
    QTest::newRow("time and tag") << true << true << "Svc"
                                  << "hello"
                                  << "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[Svc\\] hello$";
}

void TestLogViewPanel::lineIsPrefixedPlainText()
{
    QFETCH(bool, showTime);
    QFETCH(bool, showTag);
    QFETCH(QString, tag);
    QFETCH(QString, text);
    QFETCH(QString, pattern);

    LogPage page;
    // The switches are set before the line is added, so this covers new rows and says nothing
    // about rows already in the list.
    page.panel->setShowTime(showTime);
    page.panel->setShowTag(showTag);
    page.panel->appendLine(tag, text);

    QCOMPARE(page.list.count(), 1);
    const QListWidgetItem* item = page.list.item(0);
    QVERIFY2(QRegularExpression(pattern).match(item->text()).hasMatch(), qPrintable(item->text()));
    QCOMPARE(item->toolTip(), item->text());
    QCOMPARE(item->sizeHint().height(), 20);
    // A row is a plain item with no widget or label set on it, which keeps a page of some two
    // thousand rows light and stops markup from being rendered by a label.
    QVERIFY(!page.list.itemWidget(page.list.item(0)));
    QVERIFY(page.list.findChildren<QLabel*>().isEmpty());
    QVERIFY(!page.panel->isVisible());
}

// As the log file has it, however late the page gets the line; a line with no time takes the page's.
void TestLogViewPanel::timeIsWhenTheLineWasRead()
{
    // Starts at 7.005 seconds. Adding 990 ms gives 7.995, still the same second; adding 995 ms
    // gives exactly 8.000. A time text reused for lines of the same second must therefore still
    // get its own milliseconds and change when the second does.
    const qint64 read = QDateTime(QDate(2026, 12, 31), QTime(14, 3, 7, 5)).toMSecsSinceEpoch();
    LogPage page;
    page.panel->setShowTime(true);
    page.panel->appendLines(
        { { "Svc", "first", read }, { "Svc", "same second", read + 990 }, { "Svc", "next", read + 995 } });
    QCOMPARE(page.texts(),
             (QStringList { "2026-12-31 14:03:07.005 [Svc] first", "2026-12-31 14:03:07.995 [Svc] same second",
                            "2026-12-31 14:03:08.000 [Svc] next" }));

    // Taken 1 ms early to leave room for rounding; the line's time must then lie between this and
    // the moment of the check.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    page.panel->appendLine(QStringLiteral("Tendwell"), QStringLiteral("notice"));
    // The 23 characters are the length of the time format, and row 3 is the notice, after the
    // three lines above.
    const QDateTime shown
        = QDateTime::fromString(page.list.item(3)->text().left(23), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    QVERIFY2(shown >= before && shown <= QDateTime::currentDateTime(), qPrintable(page.list.item(3)->text()));
    // The search looks at the printed text alone, not at the time.
    QVERIFY(page.panel->setSearch(QStringLiteral("2026"), false, false));
    QCOMPARE(page.panel->matchCount(), 0);
}

void TestLogViewPanel::toolTipShowsTheLineAsPrinted_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("plain") << "hello";
    QTest::newRow("bold tag") << "<b>x</b> done";
    QTest::newRow("picture") << "<img src=\"y.png\"> loaded";
    QTest::newRow("whole document") << "<html><body><h1>big</h1></body></html>";
    QTest::newRow("entity") << "a &amp; b &lt;c&gt;";
    QTest::newRow("runs of blanks") << "a   b\tc";
    QTest::newRow("line break") << "one\ntwo";
}

// What the tip shows is what the row shows, whatever the line looks like.
void TestLogViewPanel::toolTipShowsTheLineAsPrinted()
{
    QFETCH(QString, text);

    LogPage page;
    page.panel->appendLine(QStringLiteral("Svc"), text);
    // The window has to be on screen first, so that the row has its final place and a tip can be
    // shown over it.
    QVERIFY(QTest::qWaitForWindowExposed(&page.list));
    const QRect row = page.list.visualItemRect(page.list.item(0));
    // Sending the event directly skips the hover delay. It carries the position twice, in the
    // viewport for finding the row and on the screen for placing the tip.
    QHelpEvent hover(QEvent::ToolTip, row.center(), page.list.viewport()->mapToGlobal(row.center()));
    QApplication::sendEvent(page.list.viewport(), &hover);

    QVERIFY(QToolTip::isVisible());
    const QString tip = QToolTip::text();
    QString shown = tip;
    // A tip may be handed over as plain or as rich text. Rich text is rendered and read back as
    // plain text, so what counts is what the user sees: an escaped tag passes, while one taken as
    // formatting would vanish and fail, as would lost blanks or line breaks.
    if (Qt::mightBeRichText(tip)) {
        QTextDocument document;
        document.setHtml(tip);
        shown = document.toPlainText();
    }
    QCOMPARE(shown, QStringLiteral("[Svc] ") + text);
    // The tip belongs to the application, not to the page; left open, it could be mistaken for the
    // next data row's tip.
    QToolTip::hideText();
}

void TestLogViewPanel::historyKeepsNewest2049()
{
    LogPage page;
    page.panel->appendLines(numbered(QStringLiteral("line "), 2048));
    QCOMPARE(page.list.count(), 2048);

    page.panel->appendLine(QStringLiteral("Svc"), QStringLiteral("next 1"));
    QCOMPARE(page.list.count(), 2049);
    QCOMPARE(page.list.item(0)->text(), QStringLiteral("[Svc] line 0"));

    page.panel->appendLine(QStringLiteral("Svc"), QStringLiteral("next 2"));
    QCOMPARE(page.list.count(), 2049);
    QCOMPARE(page.list.item(0)->text(), QStringLiteral("[Svc] line 1"));
    QCOMPARE(page.list.item(2048)->text(), QStringLiteral("[Svc] next 2"));
}

void TestLogViewPanel::batchMatchesOneByOne_data()
{
    QTest::addColumn<int>("present");
    QTest::addColumn<int>("incoming");

    QTest::newRow("into empty list") << 0 << 5;
    // 2040 + 20 = 2060 rows, 11 more than the bound, so the eleven oldest have to go, all of them
    // from the rows already present.
    QTest::newRow("crossing the bound") << 2040 << 20;
    QTest::newRow("at the bound") << 2049 << 3;
    // A batch larger than the page: of "new 0" to "new 4999" the last 2049 remain, starting with
    // "new 2951".
    QTest::newRow("batch beyond the bound") << 0 << 5000;
    QTest::newRow("list over the bound") << 2100 << 10;
    QTest::newRow("empty batch") << 7 << 0;
}

// Rows put in by someone else (the "present" ones) count against the bound like the panel's own.
void TestLogViewPanel::batchMatchesOneByOne()
{
    QFETCH(int, present);
    QFETCH(int, incoming);

    // Adding lines one at a time serves as the reference. Whatever shortcut a batch takes, it must
    // leave the same rows in the same order.
    LogPage batched;
    LogPage single;
    for (int i = 0; i < present; ++i) {
        batched.list.addItem(QStringLiteral("old %1").arg(i));
        single.list.addItem(QStringLiteral("old %1").arg(i));
    }
    const Lines lines = numbered(QStringLiteral("new "), incoming);
    batched.panel->appendLines(lines);
    for (const LogViewPanel::Line& line : lines)
        single.panel->appendLine(line.tag, line.text);

    QCOMPARE(batched.list.count(), single.list.count());
    QCOMPARE(batched.texts(), single.texts());
}

void TestLogViewPanel::heightFollowsMeasuredWidth_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");

    // The height is 20 * (width / 760 + 1) in whole numbers. 759 / 760 is 0 and gives 20, 760
    // gives 40, 1519 / 760 is still 1, and 1520 gives 60: each pair of rows sits on both sides of
    // a step.
    QTest::newRow("759 px") << 759 << 20;
    QTest::newRow("760 px") << 760 << 40;
    QTest::newRow("1519 px") << 1519 << 40;
    QTest::newRow("1520 px") << 1520 << 60;
}

void TestLogViewPanel::heightFollowsMeasuredWidth()
{
    QFETCH(int, width);
    QFETCH(int, height);

    LogPage page;
    const QString text = textOfWidth(QFontMetrics(page.list.font()), width);
    // Fails with a plain reason when the font allows no exact width, instead of comparing the
    // height of some other line.
    QVERIFY2(!text.isEmpty(), "no text of that width in this font");
    page.panel->appendLine(QStringLiteral("Svc"), text);
    QCOMPARE(page.lastHeight(), height);
}

void TestLogViewPanel::quickWidthCheckAgreesWithMeasurement_data()
{
    QTest::addColumn<QString>("unit");

    // Each unit brings characters of a different width or script, since a quick estimate that
    // holds for one kind can be wrong for another.
    QTest::newRow("ascii") << QStringLiteral("GET /index.html 200 ");
    QTest::newRow("narrow ascii") << QStringLiteral("il.,;:'|!");
    QTest::newRow("chinese") << QStringLiteral("数据同步完成，共处理记录");
    QTest::newRow("mixed") << QStringLiteral("任务 job-7 完成 ok; ");
    QTest::newRow("kana and hangul") << QStringLiteral("ログ 출력 ");
    QTest::newRow("other scripts") << QStringLiteral("مرحبا नमस्ते ");
    QTest::newRow("tabs") << QStringLiteral("a\tb\t");
}

// Most lines skip the full measurement; whether or not they do, the height must be the measured one.
void TestLogViewPanel::quickWidthCheckAgreesWithMeasurement()
{
    QFETCH(QString, unit);

    LogPage page;
    const QFontMetrics metrics(page.list.font());
    // Long enough to pass both 760 and 1520 pixels: a unit 100 pixels wide is repeated 1600 / 100
    // + 2 = 18 times, giving about 1800. The qMax keeps a unit without width from causing a
    // division by zero.
    const QString longText = unit.repeated(1600 / qMax(1, metrics.horizontalAdvance(unit)) + 2);
    Lines lines;
    // Takes each length in turn, so the widths grow one character at a time and come as close to
    // either side of a step as the unit allows.
    for (int length = 1; length <= longText.size(); ++length)
        lines.append({ QStringLiteral("Svc"), longText.left(length) });
    page.panel->appendLines(lines);

    // Holds only while the lines fit within the page's bound; a much longer text would push out
    // the first rows.
    QCOMPARE(page.list.count(), lines.size());
    for (int i = 0; i < page.list.count(); ++i) {
        const QListWidgetItem* item = page.list.item(i);
        // Uses the item's own text, prefix included, since that is what has to fit. A width of
        // 1530 gives 1530 / 760 = 2, so 60.
        const int expected = 20 * (metrics.horizontalAdvance(item->text()) / 760 + 1);
        QVERIFY2(item->sizeHint().height() == expected, qPrintable(item->text()));
    }
}

void TestLogViewPanel::viewFollowsNewestLine()
{
    LogPage page;
    const QScrollBar* bar = page.list.verticalScrollBar();
    page.panel->appendLines(numbered(QStringLiteral("line "), 300));
    // Makes sure that there is something to scroll, as the next comparison would also hold for 0
    // and 0.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    page.panel->appendLine(QStringLiteral("Svc"), QStringLiteral("newest"));
    QCOMPARE(bar->value(), bar->maximum());
    const QRect newest = page.list.visualItemRect(page.list.item(page.list.count() - 1));
    QVERIFY(page.list.viewport()->rect().contains(newest));
}

void TestLogViewPanel::scrollingUpPausesAndTheBottomResumes()
{
    LogPage page;
    QScrollBar* bar = page.list.verticalScrollBar();
    QSignalSpy changes(page.panel, &LogViewPanel::followingChanged);
    page.panel->appendLines(numbered(QStringLiteral("line "), 300));

    page.list.scrollToTop();
    QVERIFY(!page.panel->isFollowing());
    page.panel->appendLine(QStringLiteral("Svc"), QStringLiteral("newest"));
    // Paused, the view stays where it is and the line waits.
    QCOMPARE(bar->value(), 0);
    QCOMPARE(page.list.count(), 300);

    // The maximum is still that of the 300 old rows. Reaching it resumes following, which adds the
    // waiting line and moves the bar on to the new maximum.
    bar->setValue(bar->maximum());
    QVERIFY(page.panel->isFollowing());
    QCOMPARE(page.list.item(page.list.count() - 1)->text(), QStringLiteral("[Svc] newest"));
    QCOMPARE(bar->value(), bar->maximum());
    // One change for the pause and one for the resume; the waiting line and the jump to the end
    // must add no further signals.
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.at(0).at(0).toBool(), false);
    QCOMPARE(changes.at(1).at(0).toBool(), true);
}

void TestLogViewPanel::pausedKeepsTheRowsAndLosesNoLineThePageCanShow()
{
    LogPage page;
    page.panel->appendLines(numbered(QStringLiteral("old "), 100));
    page.panel->setFollowing(false);
    // 30 * 100 = 3000 lines arrive during the pause, more than the page can hold, yet the rows on
    // it must not change.
    for (int i = 0; i < 30; ++i)
        page.panel->appendLines(numbered(QStringLiteral("new %1.").arg(i), 100));
    QCOMPARE(page.texts(), LogPage::decorated(numbered(QStringLiteral("old "), 100)));

    page.panel->setFollowing(true);
    QStringList expected;
    for (int i = 0; i < 30; ++i)
        expected += LogPage::decorated(numbered(QStringLiteral("new %1.").arg(i), 100));
    // Of the 3000 waiting lines the newest page's worth remains. With 2049 rows the first is
    // number 951, which is "new 9.51", and all of the "old" rows are gone.
    QCOMPARE(page.texts(), expected.mid(expected.size() - LogViewPanel::kMaxRows));
    QCOMPARE(page.list.verticalScrollBar()->value(), page.list.verticalScrollBar()->maximum());
}

void TestLogViewPanel::filterShowsOneService()
{
    LogPage page;
    page.panel->appendLines({ { "A", "a1" }, { "B", "b1" }, { "A", "a2" } });
    page.panel->setServiceFilter(QStringLiteral("A"));
    // These arrive while the filter is set. The "B" line still becomes a row, only a hidden one,
    // so lifting the filter brings it back in its place between the others.
    page.panel->appendLines({ { "B", "b2" }, { "A", "a3" } });
    QCOMPARE(page.shown(), (QStringList { "[A] a1", "[A] a2", "[A] a3" }));
    page.panel->setServiceFilter(QString());
    QCOMPARE(page.shown(), (QStringList { "[A] a1", "[B] b1", "[A] a2", "[B] b2", "[A] a3" }));
}

// Paused, the count takes in every line that came, also those pushed out of the waiting page by newer ones.
void TestLogViewPanel::pausedCountsEveryNewLine()
{
    LogPage page;
    QSignalSpy counts(page.panel, &LogViewPanel::newLineCountChanged);
    page.panel->appendLines(numbered(QStringLiteral("old "), 10));
    QCOMPARE(page.panel->newLineCount(), 0);
    QCOMPARE(counts.size(), 0);

    page.panel->setFollowing(false);
    page.panel->appendLine(QStringLiteral("Svc"), QStringLiteral("one"));
    QCOMPARE(page.panel->newLineCount(), 1);
    // The flood alone is larger than the page. With the line before it the count is kMaxRows +
    // 501, although not all of those lines can still be shown.
    page.panel->appendLines(numbered(QStringLiteral("flood "), LogViewPanel::kMaxRows + 500));
    QCOMPARE(page.panel->newLineCount(), LogViewPanel::kMaxRows + 501);
    QCOMPARE(counts.last().at(0).toInt(), LogViewPanel::kMaxRows + 501);

    page.panel->setFollowing(true);
    QCOMPARE(page.panel->newLineCount(), 0);
    QCOMPARE(counts.last().at(0).toInt(), 0);
    page.panel->appendLine(QStringLiteral("Svc"), QStringLiteral("shown at once"));
    QCOMPARE(page.panel->newLineCount(), 0);

    page.panel->setFollowing(false);
    page.panel->appendLine(QStringLiteral("Svc"), QStringLiteral("waits"));
    // Clearing during a pause drops the waiting lines too, so their count returns to 0 without
    // following being resumed.
    page.panel->clear();
    QCOMPARE(page.panel->newLineCount(), 0);
}

// The count is of the chosen service's matching rows, kept as rows come and go; shown alone, the others hide
// until the toggle or the search ends.
void TestLogViewPanel::matchesAreCountedAndCanShowAlone()
{
    LogPage page;
    QSignalSpy counts(page.panel, &LogViewPanel::matchCountChanged);
    page.panel->appendLines({ { "A", "hit 1" }, { "B", "miss" }, { "B", "hit 2" } });
    QCOMPARE(page.panel->matchCount(), 0);
    page.panel->setSearch(QStringLiteral("hit"), false, false);
    QCOMPARE(page.panel->matchCount(), 2);
    QCOMPARE(counts.last().at(0).toInt(), 2);

    page.panel->setOnlyMatches(true);
    QCOMPARE(page.shown(), (QStringList { "[A] hit 1", "[B] hit 2" }));
    // Lines that come while the others are hidden are judged at once: "hit 3" shows and is
    // counted, while "miss" becomes a hidden row.
    page.panel->appendLines({ { "A", "hit 3" }, { "A", "miss" } });
    QCOMPARE(page.shown(), (QStringList { "[A] hit 1", "[B] hit 2", "[A] hit 3" }));
    QCOMPARE(page.panel->matchCount(), 3);

    // With the service filter: both narrow the rows, and the count is the chosen service's.
    page.panel->setServiceFilter(QStringLiteral("B"));
    QCOMPARE(page.shown(), (QStringList { "[B] hit 2" }));
    QCOMPARE(page.panel->matchCount(), 1);
    page.panel->setServiceFilter(QString());

    // A regular expression that matches with no length still matches.
    page.panel->setSearch(QStringLiteral("^"), true, false);
    // Each of the five rows counts once, because the count is of rows that match and not of places
    // that match.
    QCOMPARE(page.panel->matchCount(), 5);
    QCOMPARE(page.shown().size(), 5);
    page.panel->setSearch(QStringLiteral("hit"), false, false);

    // Rows the page drops take their matches with them.
    page.panel->appendLines(numbered(QStringLiteral("line "), LogViewPanel::kMaxRows - 2));
    QCOMPARE(page.panel->matchCount(), 1);
    QCOMPARE(page.shown(), (QStringList { "[A] hit 3" }));
    // Two more lines push out "hit 3" and the "miss" after it, so the count falls to 0 and, with
    // the toggle still on, nothing shows.
    page.panel->appendLines(numbered(QStringLiteral("line "), 2));
    QCOMPARE(page.panel->matchCount(), 0);
    QVERIFY(page.shown().isEmpty());

    // Without a search, or with the toggle off, every row shows.
    page.panel->appendLine(QStringLiteral("A"), QStringLiteral("hit 4"));
    page.panel->setSearch(QString(), false, false);
    QCOMPARE(page.panel->matchCount(), 0);
    QCOMPARE(page.shown().size(), LogViewPanel::kMaxRows);
    // The toggle outlasted the empty search: as soon as there is a search again, the other rows
    // hide without a new call to setOnlyMatches().
    page.panel->setSearch(QStringLiteral("hit"), false, false);
    QCOMPARE(page.shown(), (QStringList { "[A] hit 4" }));
    page.panel->setOnlyMatches(false);
    QCOMPARE(page.shown().size(), LogViewPanel::kMaxRows);
    QCOMPARE(page.panel->matchCount(), 1);
    page.panel->clear();
    QCOMPARE(page.panel->matchCount(), 0);

    // Paused, a search that hides nothing leaves the view where the operator put it.
    page.panel->setOnlyMatches(false);
    page.panel->appendLines(numbered(QStringLiteral("line "), 300));
    // The current row is put far above the place scrolled to below, so a search that jumped back
    // to it would show as a changed bar value.
    page.list.setCurrentRow(5);
    QScrollBar* bar = page.list.verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    QVERIFY(!page.panel->isFollowing());
    page.panel->setSearch(QStringLiteral("line 1"), false, false);
    QCOMPARE(bar->value(), bar->maximum() / 2);
}

void TestLogViewPanel::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("regularExpression");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QList<int>>("rows");

    QTest::newRow("plain, any case") << "error" << false << false << true << QList<int> { 0, 2 };
    QTest::newRow("plain, case") << "Error" << false << true << true << QList<int> { 0 };
    // Taken as a pattern, this would also match the "Err" of rows 0 and 2; as plain text it is
    // found in row 3 alone.
    QTest::newRow("plain takes no pattern") << "e.r" << false << false << true << QList<int> { 3 };
    QTest::newRow("expression") << "^\\d+ ms$" << true << false << true << QList<int> { 1 };
    // Case matters here, so "Error" in row 0 is no match. Row 2 has both alternatives and is still
    // counted once.
    QTest::newRow("expression, case") << "ERROR|warn" << true << true << true << QList<int> { 2 };
    QTest::newRow("expression not valid") << "(" << true << false << false << QList<int> {};
    QTest::newRow("the tag is not searched") << "Svc" << false << false << true << QList<int> {};
    QTest::newRow("empty: no search") << "" << true << false << true << QList<int> {};
    QTest::newRow("chinese") << "退出" << false << false << true << QList<int> { 4 };
}

void TestLogViewPanel::search()
{
    QFETCH(QString, text);
    QFETCH(bool, regularExpression);
    QFETCH(bool, caseSensitive);
    QFETCH(bool, valid);
    QFETCH(QList<int>, rows);

    LogPage page;
    page.panel->appendLines({ { "Svc", "Error: disk" },
                              { "Svc", "250 ms" },
                              { "Svc", "warn: ERROR" },
                              { "Svc", "e.r" },
                              { "Svc", "程序退出，退出代码:1 " } });
    QCOMPARE(page.panel->setSearch(text, regularExpression, caseSensitive), valid);
    QCOMPARE(page.panel->matchCount(), rows.size());
    // Marked where the text matches, not the whole row.
    QList<int> highlighted;
    for (int row = 0; row < page.list.count(); ++row) {
        // Reads the painted pixels, because the match count alone would not show where a mark is
        // drawn.
        const QRect rect = page.list.visualItemRect(page.list.item(row));
        const QPair<int, int> marked = markedColumns(*page.list.viewport(), rect, LineSearch::markColour());
        if (marked.first < 0)
            continue;
        highlighted << row;
        const QString rowText = page.list.item(row)->text();
        const int width = page.list.fontMetrics().horizontalAdvance(rowText);
        // The mark may be no wider than the printed text without its "[Svc] " prefix, give or take
        // 2 pixels. "250 ms", which the expression matches as a whole, comes right up to this
        // limit.
        QVERIFY2(marked.second - marked.first
                     < width - page.list.fontMetrics().horizontalAdvance(QStringLiteral("[Svc] ")) + 2,
                 qPrintable(rowText));
        // The mark must also end with the text and not run on to the edge of the row; 8 pixels
        // allow for the margin before the text.
        QVERIFY(marked.second < rect.left() + width + 8);
    }
    QCOMPARE(highlighted, rows);
    // A line that comes later is judged as it arrives.
    page.panel->appendLine(QStringLiteral("Svc"), QStringLiteral("Error: disk"));
    // The new line repeats row 0, so it adds a match exactly when row 0 was one.
    QCOMPARE(page.panel->matchCount(), rows.contains(0) ? rows.size() + 1 : rows.size());
}

void TestLogViewPanel::nextAndPreviousStepRoundTheEnds()
{
    LogPage page;
    page.panel->appendLines({ { "A", "hit 0" }, { "B", "miss" }, { "B", "hit 2" }, { "A", "hit 3" }, { "A", "miss" } });
    page.panel->setSearch(QStringLiteral("hit"), false, false);
    QList<int> steps;
    // The matches are in rows 0, 2 and 3, so the fourth step goes round the end and back to row 0.
    for (int i = 0; i < 4; ++i) {
        QVERIFY(page.panel->findNext());
        steps << page.list.currentRow();
    }
    QCOMPARE(steps, (QList<int> { 0, 2, 3, 0 }));
    QVERIFY(page.panel->findPrevious());
    QCOMPARE(page.list.currentRow(), 3);
    // Rows the filter hides are stepped over.
    page.panel->setServiceFilter(QStringLiteral("A"));
    // Row 2 belongs to "B" and is hidden now, so the step back from row 3 lands on row 0, and the
    // next goes round the start to row 3.
    QVERIFY(page.panel->findPrevious());
    QCOMPARE(page.list.currentRow(), 0);
    QVERIFY(page.panel->findPrevious());
    QCOMPARE(page.list.currentRow(), 3);
    page.panel->setSearch(QStringLiteral("nothing"), false, false);
    QVERIFY(!page.panel->findNext());
}

void TestLogViewPanel::steppingToAnOlderMatchPausesFollowing()
{
    LogPage page;
    page.panel->appendLine(QStringLiteral("Svc"), QStringLiteral("the match"));
    page.panel->appendLines(numbered(QStringLiteral("line "), 300));
    page.panel->setSearch(QStringLiteral("match"), false, false);
    // The match is in row 0 with 300 lines below it. Following must stop on the way there, or the
    // next line would pull the view back to the end.
    QVERIFY(page.panel->findNext());
    QVERIFY(page.list.viewport()->rect().contains(page.list.visualItemRect(page.list.item(0))));
    QVERIFY(!page.panel->isFollowing());
}

void TestLogViewPanel::copiesTheSelectedLinesInOrder()
{
    LogPage page;
    page.list.setSelectionMode(QAbstractItemView::ExtendedSelection);
    page.panel->appendLines(numbered(QStringLiteral("line "), 8));
    // Selected out of order on purpose: the copy has to follow the rows, not the order of
    // selection.
    for (int row : { 5, 2, 3 })
        page.list.item(row)->setSelected(true);
    page.panel->copySelection();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("[Svc] line 2\n[Svc] line 3\n[Svc] line 5"));
    // The list's own Ctrl+C would copy the current row alone.
    QApplication::clipboard()->clear();
    // The clipboard has just been emptied, so the comparison cannot pass on what copySelection()
    // left. The key goes to the list, where the focus is when an operator selects rows.
    QTest::keyClick(&page.list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("[Svc] line 2\n[Svc] line 3\n[Svc] line 5"));
}

void TestLogViewPanel::startAndExitLinesStandOut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("marked");
    QTest::addColumn<bool>("exit");

    QTest::newRow("start") << "程序启动" << true << false;
    QTest::newRow("exit") << "程序退出，退出代码:0 " << true << true;
    QTest::newRow("crash") << "程序退出，退出代码:11 Process crashed" << true << true;
    QTest::newRow("given up") << "已放弃重启：连续退出了 3 次" << true << true;
    // The words count at the start of a line only, so a program that merely mentions them in its
    // output gets an ordinary row.
    QTest::newRow("output that mentions it") << "not 程序启动" << false << false;
    QTest::newRow("output") << "hello" << false << false;
}

void TestLogViewPanel::startAndExitLinesStandOut()
{
    QFETCH(QString, text);
    QFETCH(bool, marked);
    QFETCH(bool, exit);

    LogPage page;
    page.panel->appendLine(QStringLiteral("Svc"), text);
    const QListWidgetItem* item = page.list.item(0);
    // An ordinary row has no colour of its own at all, which leaves it to the list's palette.
    QCOMPARE(item->data(Qt::ForegroundRole).isValid(), marked);
    QCOMPARE(item->font().bold(), marked);
    if (marked) {
        const QColor colour = item->foreground().color();
        // Compares red with green instead of fixing exact colours: the shades can change as long
        // as exits lean to red and starts do not.
        QCOMPARE(colour.red() > colour.green(), exit);
    }
}

void TestLogViewPanel::clearedListStartsOver()
{
    LogPage page;
    page.panel->appendLines(numbered(QStringLiteral("line "), 2100));
    // Empties the list directly, without telling the panel. The panel must then go by the rows
    // that are really there; a row count of its own would still stand at the bound.
    page.list.clear();
    page.panel->appendLine(QStringLiteral("Svc"), QStringLiteral("again"));
    QCOMPARE(page.texts(), QStringList { QStringLiteral("[Svc] again") });
}

// The colours a program printed in are painted on its own characters, the search's marks among them, and a selected
// row keeps the selection's text colour.
void TestLogViewPanel::printedColoursArePainted()
{
    LogPage page;
    // The numbers 2 and 5 are the ones given in the coloured stretches of the lines below, so the
    // test looks for the very colours the delegate paints with.
    const QColor red = MatchHighlightDelegate::terminalColour(2);
    const QColor blue = MatchHighlightDelegate::terminalColour(5);
    // In the first line the stretch starts at character 3 and is 4 long, which is "FAIL"; in the
    // third it starts at 0 and covers all 8 characters of "all blue". Positions count from the
    // printed text, without the "[Svc] " prefix.
    page.panel->appendLines({ { "Svc", "ok FAIL done", 0, { { 0, 3, 4, 2, false } } },
                              { "Svc", "plain line", 0 },
                              { "Svc", "all blue", 0, { { 0, 0, 8, 5, true } } } });
    QVERIFY(page.panel->setSearch(QStringLiteral("done"), false, false));
    const QFontMetrics metrics = page.list.fontMetrics();
    const QRect first = page.list.visualItemRect(page.list.item(0));
    const QPair<int, int> painted = markedColumns(*page.list.viewport(), first, red);
    // The red must lie between the end of "[Svc] ok " and the end of "FAIL", with a few pixels
    // allowed for rounding and glyph edges.
    QVERIFY(painted.first >= first.left() + metrics.horizontalAdvance(QStringLiteral("[Svc] ok ")) - 1);
    QVERIFY(painted.second <= first.left() + metrics.horizontalAdvance(QStringLiteral("[Svc] ok FAIL")) + 3);
    QVERIFY(painted.second > painted.first);
    QVERIFY(markedColumns(*page.list.viewport(), first, LineSearch::markColour()).first
            > first.left() + metrics.horizontalAdvance(QStringLiteral("[Svc] ok FAIL")));
    const QRect second = page.list.visualItemRect(page.list.item(1));
    QCOMPARE(markedColumns(*page.list.viewport(), second, red).first, -1);
    const QRect third = page.list.visualItemRect(page.list.item(2));
    QVERIFY(markedColumns(*page.list.viewport(), third, blue).first >= 0);
    // The prefix keeps the page's own colour.
    QVERIFY(markedColumns(*page.list.viewport(), third, blue).first
            >= third.left() + metrics.horizontalAdvance(QStringLiteral("[Svc] ")) - 1);

    // Making the row current also selects it in the list's default selection mode, and the red
    // must then give way to the selection's text colour.
    page.list.setCurrentRow(0);
    QCOMPARE(markedColumns(*page.list.viewport(), first, red).first, -1);
}

QTEST_MAIN(TestLogViewPanel)
#include "tst_LogViewPanel.moc"
