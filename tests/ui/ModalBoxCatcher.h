#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

// Answers the next modal message box from inside its own event loop: records what it showed,
// then clicks its first button. Arm it before the action that may open a box.
class ModalBoxCatcher final
{
public:
    void arm()
    {
        fired = false;
        caught = false;
        QTimer::singleShot(0, [this] { answer(); });
    }

    bool fired = false;
    bool caught = false;
    QString title;
    QString text;
    QStringList buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat textFormat = Qt::AutoText;
    bool hasParent = false;

private:
    void answer()
    {
        fired = true;
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        caught = true;
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        textFormat = box->textFormat();
        hasParent = box->parentWidget() != nullptr;
        buttons.clear();
        for (const QAbstractButton* button : box->buttons())
            buttons.append(button->text());
        box->buttons().constFirst()->click();
    }
};
