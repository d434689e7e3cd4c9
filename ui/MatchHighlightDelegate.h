#pragma once

#include <QColor>
#include <QStyledItemDelegate>

// Draws a row as the style does, with the search's matches marked behind their own characters: a row whose
// spansRole holds (start, length) pairs, as a QVariantList of their numbers, has its text laid out here as the
// style lays it out, with those spans on the match colour.
class MatchHighlightDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
public:
    MatchHighlightDelegate(int spansRole, const QColor& background, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const int m_spansRole;
    const QColor m_background;
};
