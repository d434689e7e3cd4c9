#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

// Answers modal windows as they appear, in order, also those opened inside a constructor: each
// one goes to the next queued handler. Message boxes are recorded as "title|text".
class ModalAnswers final : public QObject {
public:
    using Handler = std::function<void(QWidget*)>;

    ModalAnswers()
    {
        connect(&m_poll, &QTimer::timeout, this, &ModalAnswers::poll);
        m_poll.start(10);
    }

    void next(Handler handler) { m_handlers.push_back(std::move(handler)); }
    void nextBox(QMessageBox::StandardButton answer)
    {
        next([answer](QWidget* widget) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box)
                return;
            QAbstractButton* button = box->button(answer);
            (button ? button : box->buttons().constFirst())->click();
        });
    }
    bool idle() const { return m_handlers.empty(); }

    QStringList boxes;

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == m_last || m_handlers.empty())
            return;
        m_last = modal;
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            boxes << box->windowTitle() + '|' + box->text();
        Handler handler = std::move(m_handlers.front());
        m_handlers.pop_front();
        handler(modal);
    }

    QTimer m_poll;
    QPointer<QWidget> m_last;
    std::deque<Handler> m_handlers;
};
