#include "CAppItemWidget.h"

#include "Product.h"
#include "StatusText.h"
#include "SwitchButton.h"

#include <QColor>
#include <QEvent>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPixmapCache>
#include <QPushButton>
#include <QStringList>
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

QLabel* makeStatusLabel(QWidget* row, const QString& objectName)
{
    auto* label = new QLabel(row);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QColor stateColour(ServiceStatus::State state)
{
    switch (state) {
    case ServiceStatus::State::Running:
        return QColor(0x1a, 0x7f, 0x37);
    case ServiceStatus::State::Starting:
    case ServiceStatus::State::Waiting:
    case ServiceStatus::State::Stopping:
        return QColor(0xb3, 0x6b, 0x00);
    case ServiceStatus::State::GaveUp:
    case ServiceStatus::State::Failed:
    case ServiceStatus::State::Retrying:
        return QColor(0xc0, 0x1c, 0x28);
    case ServiceStatus::State::Stopped:
        break;
    }
    return QColor(0x60, 0x60, 0x60);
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
    picture = QPixmap::fromImage(image).scaled(42, 42, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmapCache::insert(key, picture);
    return picture;
}

void setColour(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

} // namespace

CAppItemWidget::CAppItemWidget(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(10, 2, 10, 2);
    layout->setHorizontalSpacing(10);

    iconLabel = new QLabel(this);
    iconLabel->setObjectName(QStringLiteral("iconLabel"));
    iconLabel->setFixedSize(48, 48);
    layout->addWidget(iconLabel, 0, 0, 2, 1);

    nameLabel = new QLabel(this);
    nameLabel->setObjectName(QStringLiteral("nameLabel"));
    nameLabel->setStyleSheet(QString());
    // A service name is shown as typed, never as markup.
    nameLabel->setTextFormat(Qt::PlainText);
    nameLabel->setText(QStringLiteral("11111111"));
    layout->addWidget(nameLabel, 0, 1, 2, 4);

    // Beside the switch, in columns of fixed width, so that the ticking uptime never moves the name or the switch.
    stateLabel = makeStatusLabel(this, QStringLiteral("stateLabel"));
    stateLabel->setFixedWidth(90);
    layout->addWidget(stateLabel, 0, 5, 1, 1);
    runLabel = makeStatusLabel(this, QStringLiteral("runLabel"));
    runLabel->setFixedWidth(210);
    layout->addWidget(runLabel, 0, 6, 1, 3);
    detailLabel = makeStatusLabel(this, QStringLiteral("detailLabel"));
    detailLabel->setFixedWidth(310);
    layout->addWidget(detailLabel, 1, 5, 1, 4);

    switchButton = new SwitchButton(this);
    switchButton->setObjectName(QStringLiteral("switchButton"));
    switchButton->setStyleSheet(QString());
    switchButton->setFixedHeight(24);
    switchButton->setFixedWidth(50);
    layout->addWidget(switchButton, 0, 9, 2, 1);

    btnEdit = makeRowButton(this, QStringLiteral("btnEdit"));
    layout->addWidget(btnEdit, 0, 10, 2, 1);

    btnDelete = makeRowButton(this, QStringLiteral("btnDelete"));
    layout->addWidget(btnDelete, 0, 11, 2, 1);

    setStatus(m_status);

    connect(switchButton, &SwitchButton::checkedChanged, this, &CAppItemWidget::onSwitchChanged);
    connect(btnEdit, &QPushButton::clicked, this, [this] { emit sigEditService(appId); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { emit sigDeleteService(appId); });
}

void CAppItemWidget::setService(const QString& id, const QString& name)
{
    appId = id;
    appName = name;
    nameLabel->setText(name);
    const QPixmap picture = servicePicture();
    if (!picture.isNull())
        iconLabel->setPixmap(picture);
}

QString CAppItemWidget::serviceId() const
{
    return appId;
}

void CAppItemWidget::setServiceName(const QString& name)
{
    nameLabel->setText(name);
}

QString CAppItemWidget::serviceName() const
{
    return nameLabel->text();
}

void CAppItemWidget::switchOn()
{
    switchButton->setChecked(true);
}

void CAppItemWidget::switchOff()
{
    switchButton->setChecked(false);
}

bool CAppItemWidget::isSwitchedOn() const
{
    return switchButton->isChecked();
}

void CAppItemWidget::setStatus(const ServiceStatus& status)
{
    m_status = status;
    if (!status.isUp() || status.pid != m_usagePid)
        m_usage.reset();
    showStatus();
}

void CAppItemWidget::setUsage(const ProcessUsage& usage)
{
    m_usage = usage;
    m_usagePid = m_status.pid;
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
        if (m_behind && isInView())
            showStatus();
        break;
    default:
        break;
    }
    return handled;
}

void CAppItemWidget::showStatus()
{
    m_behind = !isInView();
    if (m_behind)
        return;
    using State = ServiceStatus::State;
    stateLabel->setText(StatusText::state(m_status));
    const QColor colour = stateColour(m_status.state);
    if (stateLabel->palette().color(QPalette::WindowText) != colour)
        setColour(stateLabel, colour);

    QStringList run;
    if (m_status.pid > 0)
        run << QStringLiteral("PID %1").arg(m_status.pid);
    if (m_status.hasRun())
        run << QStringLiteral("已运行 %1").arg(StatusText::duration(m_status.uptimeMs));
    runLabel->setText(run.join(QStringLiteral("  ")));

    QStringList detail;
    if (m_status.restarts > 0 || m_status.state != State::Stopped)
        detail << QStringLiteral("重启 %1 次").arg(m_status.restarts);
    if (m_status.hasExited)
        detail << QStringLiteral("上次") + StatusText::exit(m_status.lastExitCode, m_status.lastExitCrashed);
    if (m_usage) {
        if (m_usage->cpuPercent >= 0)
            detail << QStringLiteral("CPU %1%").arg(m_usage->cpuPercent, 0, 'f', 1);
        detail << QStringLiteral("内存 ") + StatusText::bytes(m_usage->residentBytes);
    }
    detailLabel->setText(detail.join(QStringLiteral("  ")));
    detailLabel->setToolTip(m_status.lastLines.isEmpty()
                                ? QString()
                                : QStringLiteral("最后的输出：\n") + m_status.lastLines.join(QLatin1Char('\n')));

    const bool stopping = m_status.state == State::Stopping;
    switchButton->setPending(stopping);
    switchButton->setToolTip(stopping ? QStringLiteral("正在停止，等待程序退出") : QString());
}

void CAppItemWidget::onSwitchChanged(bool checked)
{
    if (checked)
        emit sigStartService(appId);
    else
        emit sigStopService(appId);
}
