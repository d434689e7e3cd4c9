#include "CAppItemWidget.h"

#include "ElidedLabel.h"
#include "Product.h"
#include "Sparkline.h"
#include "StateBadge.h"
#include "StatusText.h"
#include "SwitchButton.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPixmapCache>
#include <QPushButton>
#include <QVariant>

namespace
{

// Its picture comes from the application's style sheet, by its name: a style sheet of each button's own made every
// row cost twice as much to make and show.
QPushButton* makeRowButton(QWidget* row, const QString& objectName)
{
    auto* button = new QPushButton(row);
    button->setObjectName(objectName);
    button->setProperty("class", QStringLiteral("service_item_right_button"));
    button->setFixedSize(28, 28);
    return button;
}

// A figure in a column of its own, right-aligned so that digits line up from row to row.
QLabel* makeFigureLabel(QWidget* row, const QString& objectName, int width)
{
    auto* label = new QLabel(row);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setFixedWidth(width);
    return label;
}

// Every row shows the same picture: decoded and scaled once, not once a row (a thousand rows took 0.1 s for it).
QPixmap servicePicture()
{
    const QString key = QStringLiteral("CAppItemWidget/service.png");
    QPixmap picture;
    if (QPixmapCache::find(key, &picture))
        return picture;
    const QImage image(Product::resource("service.png"));
    if (image.isNull())
        return picture;
    picture = QPixmap::fromImage(image).scaled(CAppItemWidget::kIconWidth, CAppItemWidget::kIconWidth,
                                               Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmapCache::insert(key, picture);
    return picture;
}

} // namespace

CAppItemWidget::CAppItemWidget(QWidget* parent, Children children)
    : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(kRowHeight);
    if (children == Children::AtOnce)
        makeChildren();
}

void CAppItemWidget::makeChildren()
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kMargin, 0, kMargin, 0);
    layout->setSpacing(kSpacing);

    iconLabel = new QLabel(this);
    iconLabel->setObjectName(QStringLiteral("iconLabel"));
    iconLabel->setFixedSize(kIconWidth, kIconWidth);
    layout->addWidget(iconLabel);

    // A service name is shown as typed, never as markup, and cut short where the columns begin.
    nameLabel = new ElidedLabel(this);
    nameLabel->setObjectName(QStringLiteral("nameLabel"));
    nameLabel->setFullText(m_shownName);
    if (m_pictured)
        iconLabel->setPixmap(servicePicture());
    layout->addWidget(nameLabel, 1);

    // Columns of fixed width, so that the ticking uptime never moves the name or the switch.
    stateLabel = new StateBadge(this);
    stateLabel->setObjectName(QStringLiteral("stateLabel"));
    stateLabel->setFixedWidth(kStateWidth);
    layout->addWidget(stateLabel);
    pidLabel = makeFigureLabel(this, QStringLiteral("pidLabel"), kPidWidth);
    layout->addWidget(pidLabel);
    uptimeLabel = makeFigureLabel(this, QStringLiteral("uptimeLabel"), kUptimeWidth);
    layout->addWidget(uptimeLabel);
    restartsLabel = makeFigureLabel(this, QStringLiteral("restartsLabel"), kRestartsWidth);
    layout->addWidget(restartsLabel);
    cpuLabel = makeFigureLabel(this, QStringLiteral("cpuLabel"), kCpuWidth);
    layout->addWidget(cpuLabel);
    memoryLabel = makeFigureLabel(this, QStringLiteral("memoryLabel"), kMemoryWidth);
    layout->addWidget(memoryLabel);

    sparkline = new Sparkline(this);
    sparkline->setObjectName(QStringLiteral("sparkline"));
    sparkline->setFixedSize(80, 24);
    // Hidden while the service does not run, without moving the switch.
    QSizePolicy keepsRoom = sparkline->sizePolicy();
    keepsRoom.setRetainSizeWhenHidden(true);
    sparkline->setSizePolicy(keepsRoom);
    sparkline->setToolTip(tr("最近两分钟的 CPU（绿）和内存（蓝）"));
    layout->addWidget(sparkline);

    switchButton = new SwitchButton(this);
    switchButton->setObjectName(QStringLiteral("switchButton"));
    switchButton->setStyleSheet(QString());
    switchButton->setFixedHeight(24);
    switchButton->setFixedWidth(50);
    layout->addWidget(switchButton);

    btnEdit = makeRowButton(this, QStringLiteral("btnEdit"));
    btnEdit->setToolTip(tr("修改"));
    layout->addWidget(btnEdit);

    btnDelete = makeRowButton(this, QStringLiteral("btnDelete"));
    btnDelete->setToolTip(tr("删除"));
    layout->addWidget(btnDelete);

    switchButton->setChecked(m_switchedOn);
    for (const auto& [cpuPercent, residentBytes] : qAsConst(m_samples))
        sparkline->addSample(cpuPercent, residentBytes);
    m_samples.clear();

    // Made while the row is shown (its first paint), they are shown, and so laid out, before they are drawn.
    if (isVisible()) {
        for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            child->show();
    }
    showStatus();

    connect(switchButton, &SwitchButton::checkedChanged, this, &CAppItemWidget::onSwitchChanged);
    connect(btnEdit, &QPushButton::clicked, this, [this] { emit sigEditService(appId); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { emit sigDeleteService(appId); });
}

void CAppItemWidget::setService(const QString& id, const QString& name)
{
    appId = id;
    appName = name;
    m_shownName = name;
    m_pictured = !servicePicture().isNull();
    if (!nameLabel)
        return;
    nameLabel->setFullText(name);
    if (m_pictured)
        iconLabel->setPixmap(servicePicture());
}

QString CAppItemWidget::serviceId() const
{
    return appId;
}

void CAppItemWidget::setServiceName(const QString& name)
{
    m_shownName = name;
    if (nameLabel)
        nameLabel->setFullText(name);
}

QString CAppItemWidget::serviceName() const
{
    return m_shownName;
}

void CAppItemWidget::switchOn()
{
    m_switchedOn = true;
    if (switchButton)
        switchButton->setChecked(true);
}

void CAppItemWidget::switchOff()
{
    m_switchedOn = false;
    if (switchButton)
        switchButton->setChecked(false);
}

bool CAppItemWidget::isSwitchedOn() const
{
    return m_switchedOn;
}

void CAppItemWidget::setStatus(const ServiceStatus& status, const QString& waitingForName)
{
    m_status = status;
    m_waitingForName = waitingForName;
    if (!status.isUp() || status.pid != m_usagePid) {
        m_usage.reset();
        m_samples.clear();
        if (sparkline)
            sparkline->clear();
    }
    showStatus();
}

void CAppItemWidget::setUsage(const ProcessUsage& usage)
{
    m_usage = usage;
    m_usagePid = m_status.pid;
    if (sparkline) {
        sparkline->addSample(usage.cpuPercent, usage.residentBytes);
    } else {
        m_samples.append({ usage.cpuPercent, usage.residentBytes });
        if (m_samples.size() > Sparkline::kSamples)
            m_samples.removeFirst();
    }
    showStatus();
}

// A thousand rows take a new status every second, and setting a label's text costs a layout of its row: rows out of
// view (scrolled away, or the window hidden) are brought up to date once they come into view.
bool CAppItemWidget::isInView() const
{
    return !m_shown || (isVisible() && !visibleRegion().isEmpty());
}

bool CAppItemWidget::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Show:
        m_shown = true;
        [[fallthrough]];
    case QEvent::Move:
    case QEvent::Resize:
        if (switchButton && m_behind && isInView())
            showStatus();
        break;
    case QEvent::Paint:
        if (!switchButton)
            makeChildren();
        break;
    default:
        break;
    }
    return handled;
}

void CAppItemWidget::showStatus()
{
    m_behind = !switchButton || !isInView();
    if (m_behind)
        return;
    using State = ServiceStatus::State;
    stateLabel->setStatus(m_status, m_waitingForName);
    const bool running = m_status.isUp();
    pidLabel->setText(m_status.pid > 0 ? QString::number(m_status.pid) : QString());
    uptimeLabel->setText(m_status.hasRun() ? StatusText::duration(m_status.uptimeMs) : QString());
    restartsLabel->setText(
        m_status.restarts > 0 || m_status.state != State::Stopped ? QString::number(m_status.restarts) : QString());
    cpuLabel->setText(m_usage && m_usage->cpuPercent >= 0 ? QStringLiteral("%1%").arg(m_usage->cpuPercent, 0, 'f', 1)
                                                          : QString());
    cpuLabel->setToolTip(m_usage ? tr("CPU 时间 ") + StatusText::processorTime(m_usage->cpuSeconds) : QString());
    memoryLabel->setText(m_usage ? StatusText::bytes(m_usage->residentBytes) : QString());
    sparkline->setVisible(running);

    const bool stopping = m_status.state == State::Stopping;
    switchButton->setPending(stopping);
    switchButton->setToolTip(stopping ? tr("正在停止，等待程序退出") : QString());
}

void CAppItemWidget::onSwitchChanged(bool checked)
{
    m_switchedOn = checked;
    if (checked)
        emit sigStartService(appId);
    else
        emit sigStopService(appId);
}
