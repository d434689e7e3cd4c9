/*
 * Builds a row of column titles from CAppItemWidget's widths and spacing and keeps it in line with
 * the list's viewport. The titles are made once, in the constructor; after that just the side
 * margins change, when the event filter sees the list or its viewport resized, moved, shown or
 * hidden.
 */
#include "ServiceListHeader.h"

#include "CAppItemWidget.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>

namespace
{

// A width of 0 lets the title stretch over the space the fixed columns leave, as the name does.
void addTitle(QHBoxLayout* layout, const QString& text, int width, Qt::Alignment alignment)
{
    auto* label = new QLabel(text, layout->parentWidget());
    label->setAlignment(alignment | Qt::AlignVCenter);
    if (width > 0)
        label->setFixedWidth(width);
    layout->addWidget(label, width > 0 ? 0 : 1);
}

} // namespace

ServiceListHeader::ServiceListHeader(QListWidget* list, QWidget* parent)
    : QWidget(parent)
    , m_list(list)
    , m_layout(new QHBoxLayout(this))
{
    setObjectName(QStringLiteral("serviceListHeader"));
    setFixedHeight(24);
    m_layout->setSpacing(CAppItemWidget::kSpacing);
    m_layout->addSpacing(CAppItemWidget::kIconWidth);
    const Qt::Alignment figure = Qt::AlignRight;
    addTitle(m_layout, tr("名称"), 0, Qt::AlignLeft);
    addTitle(m_layout, tr("状态"), CAppItemWidget::kStateWidth, Qt::AlignHCenter);
    addTitle(m_layout, QStringLiteral("PID"), CAppItemWidget::kPidWidth, figure);
    addTitle(m_layout, tr("已运行"), CAppItemWidget::kUptimeWidth, figure);
    addTitle(m_layout, tr("重启"), CAppItemWidget::kRestartsWidth, figure);
    addTitle(m_layout, QStringLiteral("CPU"), CAppItemWidget::kCpuWidth, figure);
    addTitle(m_layout, tr("内存"), CAppItemWidget::kMemoryWidth, figure);
    m_layout->addSpacing(CAppItemWidget::kSpacing + CAppItemWidget::kControlsWidth);
    m_list->installEventFilter(this);
    // The viewport is watched as well, since a scroll bar can narrow it while the list keeps its
    // size.
    m_list->viewport()->installEventFilter(this);
    followViewport();
}

bool ServiceListHeader::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move || event->type() == QEvent::Show
        || event->type() == QEvent::Hide)
        followViewport();
    return QWidget::eventFilter(watched, event);
}

// The rows start where the list's viewport does, inside its frame and left of its scroll bar.
void ServiceListHeader::followViewport()
{
    const QRect viewport = m_list->viewport()->geometry();
    // QRect::right() is the last pixel inside, hence the - 1: in a list 300 wide whose viewport
    // ends at pixel 282, 17 pixels plus kMargin stay free on the right.
    m_layout->setContentsMargins(viewport.left() + CAppItemWidget::kMargin, 0,
                                 m_list->width() - viewport.right() - 1 + CAppItemWidget::kMargin, 0);
}
