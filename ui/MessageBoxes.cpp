/*
 * Shows a modal box and returns once it is closed; the two public functions differ in icon and
 * title.
 */
#include "MessageBoxes.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QString>

namespace
{

void showBox(QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok);
    // Otherwise Qt may take a text with tags in it for rich text.
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Ok)->setText(QCoreApplication::translate("MessageBoxes", "确 定"));
    box.exec();
}

} // namespace

void showInformationBox(const QString& text)
{
    showBox(QMessageBox::Information, QCoreApplication::translate("MessageBoxes", "提示"), text);
}

void showErrorBox(const QString& text)
{
    showBox(QMessageBox::Warning, QCoreApplication::translate("MessageBoxes", "错误"), text);
}
