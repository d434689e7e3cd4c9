/*
 * Builds the service editor's widgets and their layouts on a dialog passed in by the caller.
 * setupUi stacks a grid of fields over a row of buttons, giving each widget the dialog as parent
 * and an object name. It then has retranslateUi fill in the texts and connects the dialog's slots
 * by those names. That order matters: the texts need the widgets and the combo box items, and the
 * connections need the names.
 */
#include "AddAppDialogForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace
{

// The dialog passed as parent deletes the label. Its text stays empty until retranslateUi sets it.
QLabel* makeLabel(QWidget* parent, const char* objectName)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    return label;
}

// Widget cannot be deduced from the arguments, so callers name it. The object name must equal the
// one in the dialog's on_name_signal slots, or connectSlotsByName finds no match.
template <typename Widget> Widget* makeWidget(QWidget* parent, const char* objectName)
{
    auto* widget = new Widget(parent);
    widget->setObjectName(QString::fromLatin1(objectName));
    return widget;
}

} // namespace

void AddAppDialogForm::setupUi(QDialog* AddAppDialog)
{
    // A name the caller has already given the dialog is kept.
    if (AddAppDialog->objectName().isEmpty())
        AddAppDialog->setObjectName(QStringLiteral("AddAppDialog"));
    AddAppDialog->resize(489, 248);

    // Passing the dialog installs this as its top-level layout. The grid and the button row are
    // made without a parent and get their owner from addLayout.
    verticalLayout = new QVBoxLayout(AddAppDialog);
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(11, 11, 11, 11);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    gridLayout = new QGridLayout();
    gridLayout->setSpacing(6);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    // setSpacing writes both directions, so these two must follow it: 10 across and 18 down are
    // what remains.
    gridLayout->setHorizontalSpacing(10);
    gridLayout->setVerticalSpacing(18);

    label = makeLabel(AddAppDialog, "label");
    gridLayout->addWidget(label, 0, 0, 1, 1);
    editAppName = makeWidget<QLineEdit>(AddAppDialog, "editAppName");
    editAppName->setMinimumSize(QSize(290, 0));
    gridLayout->addWidget(editAppName, 0, 2, 1, 1);

    label_2 = makeLabel(AddAppDialog, "label_2");
    gridLayout->addWidget(label_2, 1, 0, 1, 1);
    editAppPath = makeWidget<QLineEdit>(AddAppDialog, "editAppPath");
    gridLayout->addWidget(editAppPath, 1, 2, 1, 1);
    btnChooseApp = makeWidget<QPushButton>(AddAppDialog, "btnChooseApp");
    // 16777215 is Qt's "no limit", so only the width is capped, at 30.
    btnChooseApp->setMaximumSize(QSize(30, 16777215));
    gridLayout->addWidget(btnChooseApp, 1, 3, 1, 1);
    labelPathWarning = makeWidget<QLabel>(AddAppDialog, "labelPathWarning");
    labelPathWarning->setStyleSheet(QStringLiteral("color:red"));
    labelPathWarning->setWordWrap(true);
    // Hidden explicitly, it stays hidden when the dialog is shown, until code shows it. Meanwhile
    // its row takes no room.
    labelPathWarning->hide();
    gridLayout->addWidget(labelPathWarning, 2, 2, 1, 2);

    label_3 = makeLabel(AddAppDialog, "label_3");
    gridLayout->addWidget(label_3, 3, 0, 1, 1);
    editAppArgs = makeWidget<QLineEdit>(AddAppDialog, "editAppArgs");
    gridLayout->addWidget(editAppArgs, 3, 2, 1, 1);

    label_4 = makeLabel(AddAppDialog, "label_4");
    gridLayout->addWidget(label_4, 4, 0, 1, 1);
    combobox_encode = makeWidget<QComboBox>(AddAppDialog, "combobox_encode");
    // Two empty entries reserve indexes 0 and 1, which retranslateUi fills by number, so count and
    // order must agree with it.
    combobox_encode->addItem(QString());
    combobox_encode->addItem(QString());
    gridLayout->addWidget(combobox_encode, 4, 2, 1, 1);

    checkbox_autostart = makeWidget<QCheckBox>(AddAppDialog, "checkbox_autostart");
    gridLayout->addWidget(checkbox_autostart, 5, 2, 1, 1);
    checkbox_autorestart = makeWidget<QCheckBox>(AddAppDialog, "checkbox_autorestart");
    gridLayout->addWidget(checkbox_autorestart, 6, 2, 1, 1);

    // No other column has a stretch factor, so spare width goes to the labels' column.
    gridLayout->setColumnStretch(0, 1);
    verticalLayout->addLayout(gridLayout);

    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setSpacing(6);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    // The expanding spacer takes the row's spare width and pushes both buttons to the right.
    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(horizontalSpacer);
    btnConfirm = makeWidget<QPushButton>(AddAppDialog, "btnConfirm");
    horizontalLayout->addWidget(btnConfirm);
    btnCancel = makeWidget<QPushButton>(AddAppDialog, "btnCancel");
    horizontalLayout->addWidget(btnCancel);
    verticalLayout->addLayout(horizontalLayout);

    // Each call puts its second widget right after its first, so the calls form a chain and must
    // stay in this order. The last one moves the browse button behind Cancel, although it was
    // created next to the path field.
    QWidget::setTabOrder(editAppName, editAppPath);
    QWidget::setTabOrder(editAppPath, editAppArgs);
    QWidget::setTabOrder(editAppArgs, combobox_encode);
    QWidget::setTabOrder(combobox_encode, checkbox_autostart);
    QWidget::setTabOrder(checkbox_autostart, btnConfirm);
    QWidget::setTabOrder(btnConfirm, btnCancel);
    QWidget::setTabOrder(btnCancel, btnChooseApp);

    retranslateUi(AddAppDialog);
    // Connects by name, for example btnConfirm's clicked signal to on_btnConfirm_clicked.
    QMetaObject::connectSlotsByName(AddAppDialog);
}

// Needs the widgets from setupUi. It can run again after a language change, but it overwrites any
// title or text set since.
void AddAppDialogForm::retranslateUi(QDialog* AddAppDialog)
{
    // The context string is the key for looking up translations, so changing it loses the existing
    // ones.
    const auto tr = [](const char* text) { return QCoreApplication::translate("AddAppDialog", text); };
    AddAppDialog->setWindowTitle(tr("添加服务"));
    label->setText(tr("服务名称"));
    label_2->setText(tr("程序路径"));
    btnChooseApp->setText(tr("..."));
    labelPathWarning->setText(tr("找不到该程序（仍可保存，启动服务前请确认它已就位）"));
    label_3->setText(tr("运行参数"));
    label_4->setText(tr("字符集"));
    combobox_encode->setItemText(0, tr("GBK"));
    combobox_encode->setItemText(1, tr("UTF-8"));
    checkbox_autostart->setText(tr("软件启动后自动运行"));
    checkbox_autorestart->setText(tr("程序异常退出后自动重启"));
    btnConfirm->setText(tr("确定"));
    btnCancel->setText(tr("取消"));
}
