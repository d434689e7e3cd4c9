#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class SwitchButton;

// One service in the service list: picture, name, on/off switch, edit and delete buttons.
// It only turns clicks into signals carrying the service id; the window decides what they mean.
class CAppItemWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CAppItemWidget)

public:
    explicit CAppItemWidget(QWidget* parent = nullptr);

    void setService(const QString& id, const QString& name);
    QString serviceId() const;
    void setServiceName(const QString& name);
    void switchOn();
    void switchOff();

signals:
    void sigStartService(const QString& name);
    void sigStopService(const QString& name);
    void sigEditService(const QString& name);
    void sigDeleteService(const QString& name);

private:
    void onSwitchChanged(bool checked);

    QLabel* iconLabel = nullptr;
    QLabel* nameLabel = nullptr;
    QPushButton* btnEdit = nullptr;
    QPushButton* btnDelete = nullptr;
    SwitchButton* switchButton = nullptr;
    QString appId;
    QString appName;
};
