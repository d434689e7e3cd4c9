#include "LogViewPanel.h"

#include "TextWidthBound.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QListWidget>
#include <QToolTip>

namespace
{

// A new line first drops the oldest once the list holds more than this many.
constexpr int kHistoryLimit = LogViewPanel::kMaxRows - 1;
constexpr int kRowHeight = 20;
constexpr int kWrapWidth = 760;

} // namespace

LogViewPanel::LogViewPanel(QListWidget* parent)
    : QWidget(parent)
    , logList(parent)
{
    // Shown, this empty widget would sit over the list's top-left corner and swallow the mouse there.
    hide();
    logList->viewport()->installEventFilter(this);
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
    const int present = logList->count();
    const int incoming = lines.size();
    // One by one, every append to a list of more than kHistoryLimit rows drops the oldest row first.
    const int kept = qMax(present, qMin(present + incoming, kHistoryLimit + 1));
    const int dropped = present + incoming - kept;
    const int droppedPresent = qMin(dropped, present);
    if (droppedPresent > 0)
        logList->model()->removeRows(0, droppedPresent);

    const QFont font = logList->font();
    if (!m_widthBound || m_widthBound->font() != font)
        m_widthBound = std::make_unique<TextWidthBound>(font);
    const QFontMetrics metrics(font);
    for (int i = dropped - droppedPresent; i < incoming; ++i)
        logList->addItem(makeItem(lines.at(i), metrics));
    logList->scrollToBottom();
}

void LogViewPanel::setShowTime(bool on)
{
    showTime = on;
}

void LogViewPanel::setShowTag(bool on)
{
    showTag = on;
}

// A tool tip that looks like markup is shown as rich text; a line is shown as printed, as on its row.
bool LogViewPanel::eventFilter(QObject* watched, QEvent* event)
{
    // The type first: the list may be half destroyed when its viewport hears of its own end.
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

QString LogViewPanel::decorate(const Line& line) const
{
    QString decorated;
    decorated.reserve(line.tag.size() + line.text.size() + 24);
    if (showTime)
        decorated += QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QLatin1Char(' ');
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
    return item;
}

// One row of height per started 760 pixels of text width.
int LogViewPanel::rowHeight(const QString& text, const QFontMetrics& metrics)
{
    if (m_widthBound->certainlyBelow(text, kWrapWidth))
        return kRowHeight;
    return kRowHeight * (metrics.horizontalAdvance(text) / kWrapWidth + 1);
}
