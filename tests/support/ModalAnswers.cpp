#include "support/ModalAnswers.h"

#include <QAbstractButton>
#include <QApplication>

ModalAnswers::ModalAnswers()
{
    connect(&m_poll, &QTimer::timeout, this, &ModalAnswers::poll);
    m_poll.start(10);
}

void ModalAnswers::next(Handler handler)
{
    m_handlers.push_back(std::move(handler));
}

void ModalAnswers::nextBox(QMessageBox::StandardButton answer)
{
    next([answer](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (!box)
            return;
        QAbstractButton* button = box->button(answer);
        (button ? button : box->buttons().constFirst())->click();
    });
}

QStringList ModalAnswers::shown() const
{
    QStringList texts;
    for (const Box& box : m_boxes)
        texts << box.title + '|' + box.text;
    return texts;
}

void ModalAnswers::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == m_last || m_handlers.empty())
        return;
    m_last = modal;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        Box record;
        record.title = box->windowTitle();
        record.text = box->text();
        for (const QAbstractButton* button : box->buttons())
            record.buttons << button->text();
        record.icon = box->icon();
        record.textFormat = box->textFormat();
        record.hasParent = box->parentWidget() != nullptr;
        m_boxes << record;
    }
    Handler handler = std::move(m_handlers.front());
    m_handlers.pop_front();
    handler(modal);
}
