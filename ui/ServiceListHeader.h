#pragma once

#include <QWidget>

class QHBoxLayout;
class QListWidget;

// The titles over the service list's columns, kept over the rows as the list's scroll bar comes and goes.
class ServiceListHeader final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServiceListHeader)

public:
    ServiceListHeader(QListWidget* list, QWidget* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followViewport();

    QListWidget* m_list;
    QHBoxLayout* m_layout;
};
