#pragma once

#include "LineSearch.h"
#include "LogLine.h"
#include "LogTimestamp.h"

#include <QString>
#include <QVector>
#include <QWidget>

#include <memory>

class QListWidget;
class QListWidgetItem;
class QFontMetrics;
class TextWidthBound;

// Feeds program output into the log list and makes it a viewer: one plain-text row per line, after the time it was
// read (as its log file has it) and the service's tag, at most 2049 rows (oldest dropped first), start and exit lines
// marked. The view follows the newest line until the operator scrolls up or pauses it; paused, the rows stay as they
// are and the lines that arrive wait, up to a page of them, until following resumes, and are counted. Rows can be
// narrowed to one service and searched, matches highlighted, counted, stepped through or shown alone.
class LogViewPanel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogViewPanel)

public:
    using Line = LogLine;

    // Rows the page keeps; anyone handing it lines keeps no more than this either.
    static constexpr int kMaxRows = 2049;

    // The panel draws nothing itself; it lives as a hidden child of the list it fills.
    explicit LogViewPanel(QListWidget* parent);
    ~LogViewPanel() override;

    void appendLine(const QString& tag, const QString& text);
    // Same rows as appending each line in turn, but one layout and one scroll for the whole batch.
    void appendLines(const QVector<Line>& lines);
    // Rows and waiting lines alike.
    void clear();

    void setShowTime(bool on);
    void setShowTag(bool on);

    bool isFollowing() const { return m_following; }
    // Lines that arrived since following paused, also those no longer waiting because newer ones pushed them out.
    int newLineCount() const { return m_newWhilePaused; }
    // Empty: every service's rows.
    void setServiceFilter(const QString& tag);
    // An empty text ends the search; false when the regular expression is not valid, which matches nothing.
    bool setSearch(const QString& text, bool regularExpression, bool caseSensitive);
    // Rows of the chosen service that match the search.
    int matchCount() const { return m_matchCount; }
    // On, only the matching rows show; without a search every row does.
    void setOnlyMatches(bool on);
    // Select the next or previous shown row that matches, from the current one, round the end; false if none.
    bool findNext();
    bool findPrevious();
    // The selected rows' texts, in their order, one a line.
    QString selectedText() const;

public slots:
    void setFollowing(bool on);
    void copySelection() const;

signals:
    void followingChanged(bool following);
    void newLineCountChanged(int count);
    void matchCountChanged(int count);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showLines(const QVector<Line>& lines);
    QString decorate(const Line& line);
    QListWidgetItem* makeItem(const Line& line, const QFontMetrics& metrics);
    int rowHeight(const QString& text, const QFontMetrics& metrics);
    bool matches(const QListWidgetItem* item) const;
    void highlight(QListWidgetItem* item) const;
    bool isCounted(const QListWidgetItem* item) const;
    bool isShown(const QListWidgetItem* item) const;
    // Shows and hides every row anew, and counts the matches again.
    void applyFilters();
    void setMatchCount(int count);
    void setNewLineCount(int count);
    bool find(int step);
    void onScrolled(int value);
    void scrollToNewest();

    bool showTime = false;
    LogTimestamp m_timestamp;
    bool showTag = true;
    QListWidget* logList = nullptr;
    std::unique_ptr<TextWidthBound> m_widthBound;

    bool m_following = true;
    bool m_scrolling = false; // the panel's own scrolling, which says nothing of the operator's wish
    QVector<Line> m_waiting; // arrived while paused, the newest kMaxRows of them
    int m_newWhilePaused = 0;
    QString m_filterTag;
    LineSearch m_search;
    bool m_onlyMatches = false;
    int m_matchCount = 0;
};
