#pragma once

#include "LineSearch.h"
#include "LogHistory.h"

#include <QAbstractScrollArea>
#include <QTimer>

#include <memory>

class QPainter;

// One service's whole history, every one of its log files as one list of lines, oldest first. It draws only the rows
// in sight and reads them through the history's index, so any number of lines costs the same; it follows the newest
// lines while they come, until the operator scrolls up. Start and exit lines are marked as on the log page; a search
// highlights the matching rows and steps from match to match; selected rows can be copied.
class LogHistoryView final : public QAbstractScrollArea
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogHistoryView)

public:
    // How often it looks for new lines.
    static constexpr int kRefreshMs = 500;

    explicit LogHistoryView(QWidget* parent = nullptr);
    ~LogHistoryView() override;

    // The history shown from now on; its files are indexed a slice at a time.
    void open(const QString& dir, const QString& id);

    qint64 lineCount() const;
    qint64 topRow() const;
    qint64 currentRow() const { return m_current; }
    void setCurrentRow(qint64 row);
    bool isFollowing() const { return m_following; }
    // The row's text, as the file holds it.
    QString lineAt(qint64 row) const;
    bool isMatch(qint64 row) const;

    // An empty text ends the search; false when the regular expression is not valid, which matches nothing.
    bool setSearch(const QString& text, bool regularExpression, bool caseSensitive);
    QString selectedText() const;

public slots:
    void setFollowing(bool on);
    bool findNext();
    bool findPrevious();
    void copySelection() const;

signals:
    void followingChanged(bool following);
    void linesChanged(qint64 count);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    void updateScrollRange();
    int rowHeight() const;
    int visibleRows() const;
    void scrollToRow(qint64 row);
    bool matches(const QString& text) const;
    void markMatches(QPainter& painter, const QString& text, const QRect& textRect) const;
    bool find(int step);

    std::unique_ptr<LogHistory> m_history;
    QTimer m_refresh;
    bool m_following = true;
    bool m_scrolling = false; // the view's own scrolling, which says nothing of the operator's wish
    qint64 m_current = -1;
    qint64 m_anchor = -1; // the other end of the selection
    LineSearch m_search;
};
