#pragma once

#include <QColor>
#include <QStyledItemDelegate>

// Draws a row as the style does, with the colours its program printed it in and the search's matches marked behind
// their own characters: a row whose spansRole holds (start, length) pairs, or whose coloursRole holds (start,
// length, colour, bold) fours, as QVariantLists of their numbers, has its text laid out here as the style lays it
// out, the matches on the match colour and the coloured spans in terminalColour()'s, bold where printed bold. A
// selected row keeps the selection's text colour.
class MatchHighlightDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
public:
    MatchHighlightDelegate(int spansRole, const QColor& background, int coloursRole, QObject* parent);

    // The terminal's sixteen colours (ColourSpan::colour 1 to 16), dark enough to read on the page's white.
    static QColor terminalColour(int colour);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const int m_spansRole;
    const QColor m_background;
    const int m_coloursRole;
};
