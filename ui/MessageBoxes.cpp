#include "MessageBoxes.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QString>

namespace
{

void showBox(QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确 定"));
    box.exec();
}

} // namespace

void showInformationBox(const QString& text)
{
    showBox(QMessageBox::Information, QStringLiteral("提示"), text);
}

void showErrorBox(const QString& text)
{
    showBox(QMessageBox::Warning, QStringLiteral("错误"), text);
}
