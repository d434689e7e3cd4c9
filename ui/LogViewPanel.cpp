#include "LogViewPanel.h"

#include "LineKind.h"
#include "MatchHighlightDelegate.h"
#include "TextWidthBound.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>

namespace
{

// A new line first drops the oldest once the list holds more than this many.
constexpr int kHistoryLimit = LogViewPanel::kMaxRows - 1;
constexpr int kRowHeight = 20;
constexpr int kWrapWidth = 760;

// What a row keeps beside its text: the service's tag, and where the printed line begins after the prefix.
constexpr int kTagRole = Qt::UserRole;
constexpr int kTextStartRole = Qt::UserRole + 1;
// Where the search matches the row's text, for the delegate to mark.
constexpr int kMatchSpansRole = Qt::UserRole + 2;
// Set, and true, on a row the search matches (a match of no length marks nothing but matches all the same).
constexpr int kMatchesRole = Qt::UserRole + 3;
// Where the program coloured the row's text, for the delegate to paint.
constexpr int kColourSpansRole = Qt::UserRole + 4;

const QColor kStartColour(0x1a, 0x7f, 0x37);
const QColor kExitColour(0xcf, 0x22, 0x2e);

} // namespace

LogViewPanel::LogViewPanel(QListWidget* parent)
    : QWidget(parent)
    , logList(parent)
{
    // Shown, this empty widget would sit over the list's top-left corner and swallow the mouse there.
    hide();
    logList->installEventFilter(this);
    logList->setItemDelegate(
        new MatchHighlightDelegate(kMatchSpansRole, LineSearch::markColour(), kColourSpansRole, this));
    logList->viewport()->installEventFilter(this);
    connect(logList->verticalScrollBar(), &QScrollBar::valueChanged, this, &LogViewPanel::onScrolled);
}

LogViewPanel::~LogViewPanel() = default;

void LogViewPanel::appendLine(const QString& tag, const QString& text)
{
    appendLines({ Line { tag, text } });
}

void LogViewPanel::appendLines(const QVector<Line>& lines)
{
    if (lines.isEmpty())
        return;
    if (m_following) {
        showLines(lines);
        return;
    }
    // Beyond a page they would only push each other out when following resumes.
    m_waiting += lines;
    if (m_waiting.size() > kMaxRows)
        m_waiting.remove(0, m_waiting.size() - kMaxRows);
    setNewLineCount(m_newWhilePaused + lines.size());
}

void LogViewPanel::showLines(const QVector<Line>& lines)
{
    const int present = logList->count();
    const int incoming = lines.size();
    // One by one, every append to a list of more than kHistoryLimit rows drops the oldest row first.
    const int kept = qMax(present, qMin(present + incoming, kHistoryLimit + 1));
    const int dropped = present + incoming - kept;
    const int droppedPresent = qMin(dropped, present);
    m_scrolling = true;
    int count = m_matchCount;
    if (droppedPresent > 0) {
        for (int row = 0; count > 0 && row < droppedPresent; ++row)
            count -= isCounted(logList->item(row)) ? 1 : 0;
        logList->model()->removeRows(0, droppedPresent);
    }

    const QFont font = logList->font();
    if (!m_widthBound || m_widthBound->font() != font)
        m_widthBound = std::make_unique<TextWidthBound>(font);
    const QFontMetrics metrics(font);
    for (int i = dropped - droppedPresent; i < incoming; ++i) {
        QListWidgetItem* item = makeItem(lines.at(i), metrics);
        logList->addItem(item);
        count += isCounted(item) ? 1 : 0;
        if (!isShown(item))
            logList->setRowHidden(logList->count() - 1, true);
    }
    scrollToNewest();
    m_scrolling = false;
    setMatchCount(count);
}

void LogViewPanel::clear()
{
    m_waiting.clear();
    logList->clear();
    setMatchCount(0);
    setNewLineCount(0);
}

void LogViewPanel::setShowTime(bool on)
{
    showTime = on;
}

void LogViewPanel::setShowTag(bool on)
{
    showTag = on;
}

void LogViewPanel::setFollowing(bool on)
{
    if (on == m_following)
        return;
    m_following = on;
    if (on) {
        QVector<Line> waiting;
        waiting.swap(m_waiting);
        if (!waiting.isEmpty())
            showLines(waiting);
        m_scrolling = true;
        scrollToNewest();
        m_scrolling = false;
        setNewLineCount(0);
    }
    emit followingChanged(on);
}

// The operator's scrolling: away from the newest line pauses, back to it resumes.
void LogViewPanel::onScrolled(int value)
{
    if (m_scrolling)
        return;
    setFollowing(value >= logList->verticalScrollBar()->maximum());
}

void LogViewPanel::scrollToNewest()
{
    logList->scrollToBottom();
}

void LogViewPanel::setServiceFilter(const QString& tag)
{
    m_filterTag = tag;
    applyFilters();
}

bool LogViewPanel::setSearch(const QString& text, bool regularExpression, bool caseSensitive)
{
    const bool valid = m_search.set(text, regularExpression, caseSensitive);
    for (int row = 0; row < logList->count(); ++row)
        highlight(logList->item(row));
    applyFilters();
    return valid;
}

void LogViewPanel::setOnlyMatches(bool on)
{
    if (on == m_onlyMatches)
        return;
    m_onlyMatches = on;
    applyFilters();
}

void LogViewPanel::applyFilters()
{
    int count = 0;
    bool changed = false;
    m_scrolling = true;
    for (int row = 0; row < logList->count(); ++row) {
        const QListWidgetItem* item = logList->item(row);
        count += isCounted(item) ? 1 : 0;
        const bool hidden = !isShown(item);
        if (hidden != item->isHidden()) {
            logList->setRowHidden(row, hidden);
            changed = true;
        }
    }
    // The rows that stay keep their place: a search alone moves nothing.
    if (changed && m_following)
        scrollToNewest();
    else if (QListWidgetItem* current = logList->currentItem(); changed && current && !current->isHidden())
        logList->scrollToItem(current);
    m_scrolling = false;
    setMatchCount(count);
}

bool LogViewPanel::matches(const QListWidgetItem* item) const
{
    return !m_search.isEmpty() && item->data(kMatchesRole).toBool();
}

bool LogViewPanel::isCounted(const QListWidgetItem* item) const
{
    return matches(item) && (m_filterTag.isEmpty() || item->data(kTagRole).toString() == m_filterTag);
}

bool LogViewPanel::isShown(const QListWidgetItem* item) const
{
    if (!m_filterTag.isEmpty() && item->data(kTagRole).toString() != m_filterTag)
        return false;
    return !m_onlyMatches || m_search.isEmpty() || matches(item);
}

void LogViewPanel::highlight(QListWidgetItem* item) const
{
    const QString text = item->text();
    const int start = item->data(kTextStartRole).toInt();
    QVariantList spans;
    for (const auto& span : m_search.spans(text.midRef(start)))
        spans << start + span.first << span.second;
    const bool hit = !spans.isEmpty() || m_search.matches(text.midRef(start));
    if (!spans.isEmpty())
        item->setData(kMatchSpansRole, spans);
    else if (item->data(kMatchSpansRole).isValid())
        item->setData(kMatchSpansRole, QVariant());
    if (hit)
        item->setData(kMatchesRole, true);
    else if (item->data(kMatchesRole).isValid())
        item->setData(kMatchesRole, QVariant());
}

void LogViewPanel::setMatchCount(int count)
{
    if (count == m_matchCount)
        return;
    m_matchCount = count;
    emit matchCountChanged(count);
}

void LogViewPanel::setNewLineCount(int count)
{
    if (count == m_newWhilePaused)
        return;
    m_newWhilePaused = count;
    emit newLineCountChanged(count);
}

bool LogViewPanel::findNext()
{
    return find(1);
}

bool LogViewPanel::findPrevious()
{
    return find(-1);
}

bool LogViewPanel::find(int step)
{
    const int rows = logList->count();
    if (rows == 0 || m_search.isEmpty())
        return false;
    int start = logList->currentRow();
    if (start < 0)
        start = step > 0 ? rows - 1 : 0;
    for (int i = 1; i <= rows; ++i) {
        const int row = ((start + step * i) % rows + rows) % rows;
        QListWidgetItem* item = logList->item(row);
        if (item->isHidden() || !matches(item))
            continue;
        logList->setCurrentItem(item);
        logList->scrollToItem(item, QAbstractItemView::PositionAtCenter);
        return true;
    }
    return false;
}

QString LogViewPanel::selectedText() const
{
    QList<QListWidgetItem*> selected = logList->selectedItems();
    std::sort(selected.begin(), selected.end(),
              [this](QListWidgetItem* a, QListWidgetItem* b) { return logList->row(a) < logList->row(b); });
    QStringList texts;
    for (const QListWidgetItem* item : qAsConst(selected))
        texts.append(item->text());
    return texts.join(QLatin1Char('\n'));
}

void LogViewPanel::copySelection() const
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

// A tool tip that looks like markup is shown as rich text; a line is shown as printed, as on its row.
bool LogViewPanel::eventFilter(QObject* watched, QEvent* event)
{
    // The type first: the list may be half destroyed when its viewport hears of its own end.
    // The list's own copy takes the current row alone.
    if (event->type() == QEvent::KeyPress && watched == logList
        && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        copySelection();
        return true;
    }
    if (event->type() != QEvent::ToolTip || watched != logList->viewport())
        return QWidget::eventFilter(watched, event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QListWidgetItem* item = logList->itemAt(help->pos());
    if (!item || item->toolTip().isEmpty())
        return QWidget::eventFilter(watched, event);
    QToolTip::showText(help->globalPos(),
                       QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(item->toolTip().toHtmlEscaped()),
                       logList->viewport(), logList->visualItemRect(item));
    return true;
}

QString LogViewPanel::decorate(const Line& line)
{
    QString decorated;
    decorated.reserve(line.tag.size() + line.text.size() + LogTimestamp::kLength + 3);
    if (showTime) {
        char stamp[LogTimestamp::kLength];
        m_timestamp.write(stamp, line.readAtMsecs != 0 ? line.readAtMsecs : QDateTime::currentMSecsSinceEpoch());
        decorated += QLatin1String(stamp, LogTimestamp::kLength);
    }
    if (showTag)
        decorated += QLatin1Char('[') + line.tag + QLatin1String("] ");
    decorated += line.text;
    return decorated;
}

// Built complete before it joins the list, so the view hears of each row once.
QListWidgetItem* LogViewPanel::makeItem(const Line& line, const QFontMetrics& metrics)
{
    const QString text = decorate(line);
    auto* item = new QListWidgetItem(text);
    item->setToolTip(text);
    item->setSizeHint(QSize(0, rowHeight(text, metrics)));
    item->setData(kTagRole, line.tag);
    const int textStart = text.size() - line.text.size();
    item->setData(kTextStartRole, textStart);
    if (!line.colours.isEmpty()) {
        QVariantList colours;
        for (const ColourSpan& span : line.colours)
            colours << textStart + span.start << span.length << int(span.colour) << span.bold;
        item->setData(kColourSpansRole, colours);
    }
    const LineKind kind = lineKindOf(line.text);
    if (kind != LineKind::Output) {
        item->setForeground(kind == LineKind::Start ? kStartColour : kExitColour);
        QFont bold = logList->font();
        bold.setBold(true);
        item->setFont(bold);
    }
    if (!m_search.isEmpty())
        highlight(item);
    return item;
}

// One row of height per started 760 pixels of text width.
int LogViewPanel::rowHeight(const QString& text, const QFontMetrics& metrics)
{
    if (m_widthBound->certainlyBelow(text, kWrapWidth))
        return kRowHeight;
    return kRowHeight * (metrics.horizontalAdvance(text) / kWrapWidth + 1);
}
