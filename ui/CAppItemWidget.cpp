#include "CAppItemWidget.h"

#include "Product.h"
#include "SwitchButton.h"

#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVariant>

namespace
{

QPushButton* makeRowButton(QWidget* row, const QString& objectName, const QString& styleSheet)
{
    auto* button = new QPushButton(row);
    button->setObjectName(objectName);
    button->setProperty("class", QStringLiteral("service_item_right_button"));
    button->setFixedSize(28, 28);
    button->setStyleSheet(styleSheet);
    return button;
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

    switchButton = new SwitchButton(this);
    switchButton->setObjectName(QStringLiteral("switchButton"));
    switchButton->setStyleSheet(QString());
    switchButton->setFixedHeight(24);
    switchButton->setFixedWidth(50);
    layout->addWidget(switchButton, 0, 9, 2, 1);

    btnEdit = makeRowButton(this, QStringLiteral("btnEdit"),
                            QStringLiteral("border-image:url(%1) 2 2 2 2;").arg(Product::resource("edit_button.png")));
    layout->addWidget(btnEdit, 0, 10, 2, 1);

    btnDelete = makeRowButton(this, QStringLiteral("btnDelete"),
                              QStringLiteral("border-image:url(%1);").arg(Product::resource("delete_button.png")));
    layout->addWidget(btnDelete, 0, 11, 2, 1);

    connect(switchButton, &SwitchButton::checkedChanged, this, &CAppItemWidget::onSwitchChanged);
    connect(btnEdit, &QPushButton::clicked, this, [this] { emit sigEditService(appId); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { emit sigDeleteService(appId); });
}

void CAppItemWidget::setService(const QString& id, const QString& name)
{
    appId = id;
    appName = name;
    nameLabel->setText(name);
    const QImage picture(Product::resource("service.png"));
    if (!picture.isNull())
        iconLabel->setPixmap(QPixmap::fromImage(picture).scaled(42, 42, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

QString CAppItemWidget::serviceId() const
{
    return appId;
}

void CAppItemWidget::setServiceName(const QString& name)
{
    nameLabel->setText(name);
}

void CAppItemWidget::switchOn()
{
    switchButton->setChecked(true);
}

void CAppItemWidget::switchOff()
{
    switchButton->setChecked(false);
}

void CAppItemWidget::onSwitchChanged(bool checked)
{
    if (checked)
        emit sigStartService(appId);
    else
        emit sigStopService(appId);
}
