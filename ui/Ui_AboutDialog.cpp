/*
 * Creates the about box's widgets as children of the dialog, which deletes them with itself, and
 * then fills in the texts.
 */
#include "Ui_AboutDialog.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

void Ui_AboutDialog::setupUi(QDialog* AboutDialog)
{
    // A name the caller has already given the dialog is kept.
    if (AboutDialog->objectName().isEmpty())
        AboutDialog->setObjectName(QString::fromUtf8("AboutDialog"));
    AboutDialog->resize(380, 217);
    label = new QLabel(AboutDialog);
    label->setObjectName(QString::fromUtf8("label"));
    label->setGeometry(QRect(40, 30, 311, 111));
    label->setPixmap(QPixmap(QString::fromUtf8(":/Hostdesk/Resources/logo.png")));
    btnOk = new QPushButton(AboutDialog);
    btnOk->setObjectName(QString::fromUtf8("btnOk"));
    btnOk->setGeometry(QRect(110, 180, 151, 23));

    retranslateUi(AboutDialog);

    // Must come after the object names are set, because it matches slots called on_<object
    // name>_<signal> against the dialog's children.
    QMetaObject::connectSlotsByName(AboutDialog);
}

// Sets texts only, so it can run again after a language change, but not before setupUi has created
// the widgets.
void Ui_AboutDialog::retranslateUi(QDialog* AboutDialog)
{
    AboutDialog->setWindowTitle(QCoreApplication::translate("AboutDialog", "关于", nullptr));
    // The label has no text yet, so an empty text leaves its picture in place.
    label->setText(QString());
    btnOk->setText(QCoreApplication::translate("AboutDialog", "确定", nullptr));
}
