#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

class QWidget;

// Answers modal windows as they appear, in order, also those opened inside a constructor: each one goes to the next
// queued handler. Every message box it answers is recorded as it was shown.
class ModalAnswers final : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(QWidget*)>;

    struct Box {
        QString title;
        QString text;
        QStringList buttons;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        Qt::TextFormat textFormat = Qt::AutoText;
        bool hasParent = false;
    };

    ModalAnswers();

    void next(Handler handler);
    // Clicks that button of the next message box, or its first where it has no such button.
    void nextBox(QMessageBox::StandardButton answer);
    bool idle() const { return m_handlers.empty(); }

    const QList<Box>& boxes() const { return m_boxes; }
    // Each box answered as "title|text".
    QStringList shown() const;

private:
    void poll();

    QTimer m_poll;
    QPointer<QWidget> m_last;
    std::deque<Handler> m_handlers;
    QList<Box> m_boxes;
};
