/*
 * Runs a LogHistoryView against real log files in a temporary directory and checks its rows,
 * scrolling, search marks and copied text. Each test builds its own HistoryWindow, which writes an
 * older and a current file under one id and opens the view on both. The view shows them as one run
 * of rows, the older file first, so rows 0 to 299 are "old" and rows from 300 on are "new". Each
 * test first waits for 500 rows, because later steps address rows by number.
 */
#include "LogHistoryView.h"
#include "ServiceLogFile.h"

#include "LineSearch.h"
#include "support/FileContent.h"
#include "support/MarkedColumns.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

const QString kId = QStringLiteral("{1f0c9a2e-0000-4000-8000-00000000000b}");
// The stamp is ASCII, so its size in bytes is also the number of characters that text() cuts off.
const QByteArray kStamp = "2026-12-31 14:03:07.123 ";

// Both ends are included: 201 to 210 gives ten lines. Each one ends in a line break, so a later
// append starts on a fresh line.
QByteArray lines(const QString& prefix, int from, int to)
{
    QByteArray content;
    for (int i = from; i <= to; ++i)
        content += kStamp + (prefix + QString::number(i)).toUtf8() + '\n';
    return content;
}

bool appendTo(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // The flush makes a failed write show in the result; left to the destructor's close, the
    // failure would go unseen.
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size() && file.flush();
}

// The view on a history of 300 older lines and 200 current ones.
struct HistoryWindow {
    // Declared before the view and so destroyed after it: the view is gone by the time the
    // directory is removed.
    QTemporaryDir dir;
    LogHistoryView view;

    HistoryWindow()
    {
        // Index 1 names the older file, no index the current one. Both must exist before open()
        // for the first count to reach 500.
        writeFile(ServiceLogFile::path(dir.path(), kId, 1), lines("old ", 1, 300));
        writeFile(ServiceLogFile::path(dir.path(), kId), lines("new ", 1, 200));
        view.resize(600, 300);
        view.show();
        view.open(dir.path(), kId);
    }
    QString current() const { return ServiceLogFile::path(dir.path(), kId); }
    // Also true when nothing can be scrolled, which is why the first test checks for a maximum
    // above 0 as well.
    bool atBottom() const { return view.verticalScrollBar()->value() == view.verticalScrollBar()->maximum(); }
    QString text(qint64 row) const { return view.lineAt(row).mid(kStamp.size()); }
};

} // namespace

class TestLogHistoryView : public QObject
{
    Q_OBJECT

private slots:
    void showsEveryFileAndFollowsTheNewest();
    void scrollingUpStopsFollowing();
    void searchStepsThroughTheWholeHistory();
    void marksTheMatchesThemselves();
    void copiesTheSelectedRows();
};

void TestLogHistoryView::showsEveryFileAndFollowsTheNewest()
{
    HistoryWindow window;
    QTRY_COMPARE(window.view.lineCount(), qint64(500));
    QCOMPARE(window.text(0), QStringLiteral("old 1"));
    QCOMPARE(window.text(300), QStringLiteral("new 1"));
    QVERIFY(window.atBottom());
    QVERIFY(window.view.verticalScrollBar()->maximum() > 0);

    QVERIFY(appendTo(window.current(), lines("new ", 201, 210)));
    QTRY_COMPARE(window.view.lineCount(), qint64(510));
    QVERIFY(window.atBottom());
    QCOMPARE(window.text(509), QStringLiteral("new 210"));
}

void TestLogHistoryView::scrollingUpStopsFollowing()
{
    HistoryWindow window;
    QTRY_COMPARE(window.view.lineCount(), qint64(500));
    // The spy starts after the load, so the two changes counted below are the scroll up and the
    // call of setFollowing().
    QSignalSpy changes(&window.view, &LogHistoryView::followingChanged);
    window.view.verticalScrollBar()->setValue(10);
    QVERIFY(!window.view.isFollowing());
    QVERIFY(appendTo(window.current(), lines("new ", 201, 210)));
    QTRY_COMPARE(window.view.lineCount(), qint64(510));
    QCOMPARE(window.view.topRow(), qint64(10));

    window.view.setFollowing(true);
    QVERIFY(window.atBottom());
    QCOMPARE(changes.size(), 2);
}

void TestLogHistoryView::searchStepsThroughTheWholeHistory()
{
    HistoryWindow window;
    QTRY_COMPARE(window.view.lineCount(), qint64(500));
    // Matches "old 15" in row 14 and "new 15" in row 300 + 14 = 314. The steps below go 14, 314,
    // round the end to 14, then back round the start to 314.
    QVERIFY(window.view.setSearch(QStringLiteral("^(old|new) 15$"), true, false));
    QVERIFY(window.view.findNext());
    QCOMPARE(window.view.currentRow(), qint64(14));
    QVERIFY(!window.view.isFollowing());
    QVERIFY(window.view.currentRow() >= window.view.topRow());
    QVERIFY(window.view.findNext());
    QCOMPARE(window.view.currentRow(), qint64(314));
    QVERIFY(window.view.findNext());
    QCOMPARE(window.view.currentRow(), qint64(14));
    QVERIFY(window.view.findPrevious());
    QCOMPARE(window.view.currentRow(), qint64(314));
    // The time stamp is not searched; a plain search takes the text as it is.
    QVERIFY(window.view.setSearch(QStringLiteral("2026"), false, false));
    QVERIFY(!window.view.findNext());
    QVERIFY(!window.view.setSearch(QStringLiteral("("), true, false));
    QVERIFY(!window.view.isMatch(0));
}

void TestLogHistoryView::marksTheMatchesThemselves()
{
    HistoryWindow window;
    QTRY_COMPARE(window.view.lineCount(), qint64(500));
    window.view.verticalScrollBar()->setValue(0);
    QVERIFY(window.view.setSearch(QStringLiteral("d 1"), false, false));
    const int height = window.view.fontMetrics().height() + 2;
    const int width = window.view.viewport()->width();
    const auto marked = [&](int row) {
        return markedColumns(*window.view.viewport(), QRect(0, row * height, width, height), LineSearch::markColour());
    };
    // "old 1" and "old 10": behind "d 1" of each, after the time stamp, which is not searched.
    const QFontMetrics metrics = window.view.fontMetrics();
    // The row's text starts 4 pixels in, and the mark starts after the stamp and "ol".
    const int start = 4 + metrics.horizontalAdvance(QString::fromLatin1(kStamp) + QStringLiteral("ol"));
    for (const int row : { 0, 9 }) {
        const QPair<int, int> columns = marked(row);
        QVERIFY2(qAbs(columns.first - start) <= 1, qPrintable(QString::number(columns.first)));
        // Both columns belong to the mark, hence the 1 added to their difference.
        QVERIFY(qAbs(columns.second - columns.first + 1 - metrics.horizontalAdvance(QStringLiteral("d 1"))) <= 2);
    }
    QCOMPARE(marked(1).first, -1);
    // Every match of a row, and none on a selected row.
    QVERIFY(window.view.setSearch(QStringLiteral("[0-9]"), true, false));
    // Row 10 is "old 11". Each digit is a match of its own, so a span clearly wider than one digit
    // shows that both are marked.
    const QPair<int, int> digits = marked(10);
    QVERIFY(digits.second - digits.first + 1 > metrics.horizontalAdvance(QStringLiteral("1")) + 2);
    window.view.setCurrentRow(10);
    QCOMPARE(marked(10).first, -1);
}

void TestLogHistoryView::copiesTheSelectedRows()
{
    HistoryWindow window;
    QTRY_COMPARE(window.view.lineCount(), qint64(500));
    window.view.verticalScrollBar()->setValue(0);
    const int height = window.view.fontMetrics().height() + 2;
    // Selects upwards, from the third row to the first; the copy must still come out in row order.
    QTest::mouseClick(window.view.viewport(), Qt::LeftButton, {}, QPoint(10, 2 * height + height / 2));
    QTest::mouseClick(window.view.viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(10, height / 2));
    QTest::keyClick(&window.view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(),
             QString::fromUtf8(kStamp + "old 1\n" + kStamp + "old 2\n" + kStamp + "old 3"));
}

// The class is declared in a source file, so its moc output has to be included below for the slots
// to be found.
QTEST_MAIN(TestLogHistoryView)
#include "tst_LogHistoryView.moc"
