#include "MatchHighlightDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QTextLayout>

MatchHighlightDelegate::MatchHighlightDelegate(int spansRole, const QColor& background, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_spansRole(spansRole)
    , m_background(background)
{
}

void MatchHighlightDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    const QVariantList spans = index.data(m_spansRole).toList();
    if (spans.isEmpty()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QWidget* const widget = item.widget;
    QStyle* const style = widget ? widget->style() : QApplication::style();
    // The text's place and wrapping as the common style's item text has them.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect textRect
        = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget).adjusted(margin, 0, -margin, 0);
    const QString text = item.text;
    item.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

    QTextOption textOption;
    textOption.setWrapMode(item.features & QStyleOptionViewItem::WrapText ? QTextOption::WordWrap
                                                                          : QTextOption::ManualWrap);
    textOption.setTextDirection(item.direction);
    textOption.setAlignment(QStyle::visualAlignment(item.direction, item.displayAlignment));
    QTextLayout layout(text, item.font);
    layout.setTextOption(textOption);
    QVector<QTextLayout::FormatRange> formats;
    for (int i = 0; i + 1 < spans.size(); i += 2) {
        QTextLayout::FormatRange range;
        range.start = spans.at(i).toInt();
        range.length = spans.at(i + 1).toInt();
        range.format.setBackground(m_background);
        formats.append(range);
    }
    layout.setFormats(formats);
    layout.beginLayout();
    qreal height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(textRect.width());
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    qreal top = textRect.top();
    if (item.displayAlignment & Qt::AlignVCenter)
        top += (textRect.height() - height) / 2;
    else if (item.displayAlignment & Qt::AlignBottom)
        top += textRect.height() - height;
    const bool selected = item.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = !(item.state & QStyle::State_Enabled) ? QPalette::Disabled
        : item.state & QStyle::State_Active                                  ? QPalette::Normal
                                                                             : QPalette::Inactive;
    painter->save();
    painter->setClipRect(textRect);
    painter->setPen(item.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    layout.draw(painter, QPointF(textRect.left(), top));
    painter->restore();
}
