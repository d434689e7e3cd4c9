/*
 * Paints list rows that carry coloured spans or search matches, and hands rows with neither to the
 * base class. For the others the style first draws the item with its text emptied, so background,
 * selection and icon stay the style's own; then a QTextLayout of the same text is painted over it,
 * with the spans as format ranges. Both span lists are read from the model at every paint, so
 * nothing is cached here.
 */
#include "MatchHighlightDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

MatchHighlightDelegate::MatchHighlightDelegate(int spansRole, const QColor& background, int coloursRole,
                                               QObject* parent)
    : QStyledItemDelegate(parent)
    , m_spansRole(spansRole)
    , m_background(background)
    , m_coloursRole(coloursRole)
{
}

// Colour 1 is the first entry and 10 the tenth, 0xe01b24. A number outside 1 to 16, 0 included,
// gives an invalid QColor, which paint() takes as leaving the text colour alone.
QColor MatchHighlightDelegate::terminalColour(int colour)
{
    // Black, red, green, yellow, blue, magenta, cyan, white, then their bright forms; the whites are greys, and
    // the yellows a dark gold, so that each reads on white.
    static const QRgb palette[16] = { 0x000000, 0xcd0000, 0x008700, 0x9a7000, 0x0037da, 0xa000a0, 0x00878f, 0x767676,
                                      0x555555, 0xe01b24, 0x26a269, 0xb58900, 0x3b78ff, 0xc061cb, 0x0aa3ad, 0x909090 };
    if (colour < 1 || colour > 16)
        return QColor();
    return QColor(palette[colour - 1]);
}

void MatchHighlightDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    const QVariantList spans = index.data(m_spansRole).toList();
    const QVariantList colours = index.data(m_coloursRole).toList();
    if (spans.isEmpty() && colours.isEmpty()) {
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
    // Emptied after textRect was asked for, so that the style worked out the text's place with the
    // text still there.
    item.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

    QTextOption textOption;
    textOption.setWrapMode(item.features & QStyleOptionViewItem::WrapText ? QTextOption::WordWrap
                                                                          : QTextOption::ManualWrap);
    textOption.setTextDirection(item.direction);
    textOption.setAlignment(QStyle::visualAlignment(item.direction, item.displayAlignment));
    QTextLayout layout(text, item.font);
    layout.setTextOption(textOption);
    const bool selected = item.state & QStyle::State_Selected;
    QVector<QTextLayout::FormatRange> formats;
    // Skipped for a selected row, bold included. An incomplete four at the end is ignored: with 7
    // numbers the loop runs once.
    for (int i = 0; !selected && i + 3 < colours.size(); i += 4) {
        QTextLayout::FormatRange range;
        range.start = colours.at(i).toInt();
        // Clipped to the text's end: in a text of 10 characters, start 8 and length 5 leave 2,
        // while start 12 leaves -2 and the span is dropped below.
        range.length = std::min(colours.at(i + 1).toInt(), text.size() - range.start);
        const QColor colour = terminalColour(colours.at(i + 2).toInt());
        if (colour.isValid())
            range.format.setForeground(colour);
        if (colours.at(i + 3).toBool())
            range.format.setFontWeight(QFont::Bold);
        if (range.length > 0)
            formats.append(range);
    }
    // A match sets just the background, so characters keep the foreground of a colour span they
    // share, and matches are marked in selected rows too.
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
    // The layout knows nothing of vertical alignment, so it is done by hand once the height is
    // known: 30 of text centred in 40 starts 5 down.
    if (item.displayAlignment & Qt::AlignVCenter)
        top += (textRect.height() - height) / 2;
    else if (item.displayAlignment & Qt::AlignBottom)
        top += textRect.height() - height;
    const QPalette::ColorGroup group = !(item.state & QStyle::State_Enabled) ? QPalette::Disabled
        : item.state & QStyle::State_Active                                  ? QPalette::Normal
                                                                             : QPalette::Inactive;
    painter->save();
    // Text that does not fit is cut at its own place instead of running into the next row.
    painter->setClipRect(textRect);
    painter->setPen(item.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    layout.draw(painter, QPointF(textRect.left(), top));
    painter->restore();
}
