/*
 * Shows a log history as a scrolling list in which the scroll bar's value is the row number at the
 * top. A timer calls refresh(), which asks the history for changes, then sets the scroll range,
 * moves to the end if following, and repaints. Painting reads the visible rows anew and works out
 * their colours and search marks on the spot, so no state is kept per row. The selection runs
 * between the current row and the anchor, in either order, and both are -1 when there is none.
 */
#include "LogHistoryView.h"

#include "LineKind.h"
#include "LogTimestamp.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <limits>

namespace
{

constexpr int kMargin = 4;
// The rows one copy takes at most: beyond that a copy would be the whole history in memory.
constexpr qint64 kMaxCopiedRows = 100000;

const QColor kStartColour(0x1a, 0x7f, 0x37);
const QColor kExitColour(0xcf, 0x22, 0x2e);

} // namespace

LogHistoryView::LogHistoryView(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(1);
    // Reaching the bottom resumes following and leaving it pauses; changes made under m_scrolling
    // are the view's own and are ignored.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!m_scrolling)
            setFollowing(value >= verticalScrollBar()->maximum());
    });
    connect(&m_refresh, &QTimer::timeout, this, &LogHistoryView::refresh);
}

LogHistoryView::~LogHistoryView() = default;

void LogHistoryView::open(const QString& dir, const QString& id)
{
    m_history = std::make_unique<LogHistory>(dir, id);
    m_current = m_anchor = -1;
    m_following = true;
    refresh();
    m_refresh.start(kRefreshMs);
}

qint64 LogHistoryView::lineCount() const
{
    return m_history ? m_history->lineCount() : 0;
}

qint64 LogHistoryView::topRow() const
{
    return verticalScrollBar()->value();
}

QString LogHistoryView::lineAt(qint64 row) const
{
    return m_history ? m_history->line(row) : QString();
}

// A slice of indexing per pass, sooner while there is more, so that a large history opens without a freeze.
void LogHistoryView::refresh()
{
    if (!m_history)
        return;
    const LogHistory::Change change = m_history->refresh();
    // After a reset the old row numbers may lie past the new end, so such a selection is dropped.
    if (change == LogHistory::Change::Reset && m_current >= lineCount())
        m_current = m_anchor = -1;
    if (change != LogHistory::Change::None) {
        // The range must grow before the scroll, since the scroll bar cuts a value down to its
        // current maximum.
        updateScrollRange();
        if (m_following)
            scrollToRow(lineCount());
        viewport()->update();
        emit linesChanged(lineCount());
    }
    if (m_history->indexing())
        QTimer::singleShot(0, this, &LogHistoryView::refresh);
}

int LogHistoryView::rowHeight() const
{
    return fontMetrics().height() + 2;
}

int LogHistoryView::visibleRows() const
{
    // Counts whole rows, and at least one even in a viewport lower than a row.
    return qMax(1, viewport()->height() / rowHeight());
}

void LogHistoryView::updateScrollRange()
{
    // A shrinking range can move the value and signal it, which must not be read as the operator
    // scrolling.
    m_scrolling = true;
    // The last page stays full: 1000 lines with 40 in sight give a maximum of 960.
    const qint64 last = qMax<qint64>(0, lineCount() - visibleRows());
    verticalScrollBar()->setRange(0, int(qMin<qint64>(last, std::numeric_limits<int>::max())));
    verticalScrollBar()->setPageStep(visibleRows());
    m_scrolling = false;
}

void LogHistoryView::scrollToRow(qint64 row)
{
    m_scrolling = true;
    // Callers pass the line count to mean the end; the scroll bar cuts it to its maximum.
    verticalScrollBar()->setValue(int(qMin<qint64>(row, std::numeric_limits<int>::max())));
    m_scrolling = false;
}

void LogHistoryView::setFollowing(bool on)
{
    // This early return stops the echo between the view and a button bound to followingChanged.
    if (on == m_following)
        return;
    m_following = on;
    if (on)
        scrollToRow(lineCount());
    emit followingChanged(on);
}

void LogHistoryView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new height changes how many rows fit and so the maximum, which must be right before the
    // view returns to the end.
    updateScrollRange();
    if (m_following)
        scrollToRow(lineCount());
}

void LogHistoryView::scrollContentsBy(int, int)
{
    // The rows are drawn from topRow(), so a scroll repaints them all instead of shifting pixels.
    viewport()->update();
}

void LogHistoryView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const int height = rowHeight();
    const qint64 top = topRow();
    const qint64 selectedFirst = qMin(m_current, m_anchor);
    const qint64 selectedLast = qMax(m_current, m_anchor);
    const QFont plain = font();
    QFont bold = plain;
    bold.setBold(true);
    // Goes one row past the whole ones, to fill the part of a row left at the bottom.
    for (int i = 0; i <= visibleRows() && top + i < lineCount(); ++i) {
        const qint64 row = top + i;
        const QRect rect(0, i * height, viewport()->width(), height);
        const QString text = m_history->line(row);
        const bool selected = m_current >= 0 && row >= selectedFirst && row <= selectedLast;
        if (selected)
            painter.fillRect(rect, palette().highlight());
        // The kinds are told by how a line begins, so the time stamp has to be skipped first.
        const LineKind kind = lineKindOf(text.mid(LogTimestamp::kLength));
        QColor colour = selected ? palette().highlightedText().color() : palette().text().color();
        if (kind != LineKind::Output && !selected)
            colour = kind == LineKind::Start ? kStartColour : kExitColour;
        painter.setPen(colour);
        // Set before the matches are marked, because their positions are measured with the
        // painter's font and bold text is wider.
        painter.setFont(kind == LineKind::Output ? plain : bold);
        const QRect textRect = rect.adjusted(kMargin, 0, -kMargin, 0);
        if (!selected)
            markMatches(painter, text, textRect);
        painter.drawText(textRect, Qt::AlignVCenter | Qt::TextSingleLine,
                         painter.fontMetrics().elidedText(text, Qt::ElideRight, textRect.width()));
    }
}

// Behind the characters of each match in the printed text, as far as the row shows them.
void LogHistoryView::markMatches(QPainter& painter, const QString& text, const QRect& textRect) const
{
    const QFontMetrics metrics = painter.fontMetrics();
    painter.save();
    painter.setClipRect(textRect);
    for (const auto& span : m_search.spans(text.midRef(LogTimestamp::kLength))) {
        // Spans count from the end of the time stamp, while the widths are measured over the whole
        // row text.
        const int start = LogTimestamp::kLength + span.first;
        const int left = textRect.left() + metrics.horizontalAdvance(text.left(start));
        // Spans come in order, so once one starts beyond the right edge the rest do too.
        if (left >= textRect.right())
            break;
        painter.fillRect(
            QRect(left, textRect.top(), metrics.horizontalAdvance(text.mid(start, span.second)), textRect.height()),
            LineSearch::markColour());
    }
    painter.restore();
}

void LogHistoryView::setCurrentRow(qint64 row)
{
    m_current = m_anchor = row;
    // A row already in sight does not move the view; another is brought to the middle, so row 500
    // with 40 in sight puts 480 on top. This scroll is not guarded by m_scrolling, so a jump away
    // from the end pauses following.
    if (row >= 0 && (row < topRow() || row >= topRow() + visibleRows()))
        verticalScrollBar()->setValue(int(qMax<qint64>(0, row - visibleRows() / 2)));
    viewport()->update();
}

void LogHistoryView::mousePressEvent(QMouseEvent* event)
{
    const qint64 row = topRow() + event->pos().y() / rowHeight();
    if (row >= lineCount())
        return;
    // Shift keeps the anchor: a click on row 10 and a shift-click on 15 select 10 to 15, and a
    // further one on 5 selects 5 to 10.
    const qint64 anchor = (event->modifiers() & Qt::ShiftModifier) && m_anchor >= 0 ? m_anchor : row;
    m_current = row;
    m_anchor = anchor;
    viewport()->update();
}

void LogHistoryView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

bool LogHistoryView::setSearch(const QString& text, bool regularExpression, bool caseSensitive)
{
    const bool valid = m_search.set(text, regularExpression, caseSensitive);
    viewport()->update();
    return valid;
}

// The printed text, after the time stamp, is what is searched, as on the log page.
bool LogHistoryView::matches(const QString& text) const
{
    return m_search.matches(text.midRef(LogTimestamp::kLength));
}

bool LogHistoryView::isMatch(qint64 row) const
{
    return matches(lineAt(row));
}

bool LogHistoryView::findNext()
{
    return find(1);
}

bool LogHistoryView::findPrevious()
{
    return find(-1);
}

// From the current row round the end, as on the log page.
bool LogHistoryView::find(int step)
{
    const qint64 rows = lineCount();
    if (!m_history || rows == 0 || m_search.isEmpty())
        return false;
    const auto test = [this](const QString& text) { return matches(text); };
    // Starts one past the current row, so that repeated calls move on; with no current row it
    // starts at the first or last row by direction.
    qint64 start = m_current >= 0 ? m_current + step : (step > 0 ? 0 : rows - 1);
    qint64 found = m_history->find(start, step, test);
    if (found < 0)
        found = m_history->find(step > 0 ? 0 : rows - 1, step, test);
    if (found < 0)
        return false;
    setCurrentRow(found);
    return true;
}

QString LogHistoryView::selectedText() const
{
    if (m_current < 0)
        return {};
    const qint64 first = qMin(m_current, m_anchor);
    // The cap keeps the upper end of the selection: rows 0 to 250000 give 0 to 99999.
    const qint64 last = qMin(qMax(m_current, m_anchor), first + kMaxCopiedRows - 1);
    QStringList texts;
    for (qint64 row = first; row <= last; ++row)
        texts << lineAt(row);
    return texts.join(QLatin1Char('\n'));
}

void LogHistoryView::copySelection() const
{
    const QString text = selectedText();
    // With nothing selected the clipboard keeps what it held.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}
