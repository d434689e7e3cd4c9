#pragma once

#include "ProcessUsage.h"
#include "ServiceStatus.h"

#include <QPair>
#include <QString>
#include <QVector>
#include <QWidget>

#include <optional>

class ElidedLabel;
class QBoxLayout;
class QLabel;
class QPushButton;
class Sparkline;
class StateBadge;
class SwitchButton;

// One service in the service list: picture, name, its status, on/off switch, edit and delete buttons.
// It only turns clicks into signals carrying the service id, and shows the status it is given; the window decides
// what the clicks mean.
class CAppItemWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CAppItemWidget)

public:
    // One height for every row, and the columns' widths, which the list's header shares.
    static constexpr int kRowHeight = 40;
    static constexpr int kMargin = 8;
    static constexpr int kSpacing = 6;
    static constexpr int kIconWidth = 24;
    static constexpr int kStateWidth = 96;
    static constexpr int kPidWidth = 56;
    static constexpr int kUptimeWidth = 76;
    static constexpr int kRestartsWidth = 56; // room for its title in English, "Restarts"
    static constexpr int kCpuWidth = 56;
    static constexpr int kMemoryWidth = 72;
    // The sparkline, the switch and the two buttons, with the spacing between them.
    static constexpr int kControlsWidth = 80 + 50 + 28 + 28 + 3 * kSpacing;

    // When its labels, switch and buttons are made: at once, or once the row first comes into view (a list of a
    // thousand rows shows a few dozen, and each row's widgets cost it tens of KiB).
    enum class Children { AtOnce, InView };

    explicit CAppItemWidget(QWidget* parent = nullptr, Children children = Children::AtOnce);

    void setService(const QString& id, const QString& name);
    QString serviceId() const;
    void setServiceName(const QString& name);
    // The name as the row shows it.
    QString serviceName() const;
    void switchOn();
    void switchOff();
    bool isSwitchedOn() const;
    // The state as a badge (the last exit on hover), the program's pid and uptime, the restarts; a stop under way
    // also shows on the switch.
    // waitingForName names the dependency a blocked service waits for.
    void setStatus(const ServiceStatus& status, const QString& waitingForName = QString());
    const ServiceStatus& status() const { return m_status; }
    // What the running service's process tree takes, also drawn over the last minutes; forgotten when the run ends.
    void setUsage(const ProcessUsage& usage);

signals:
    void sigStartService(const QString& name);
    void sigStopService(const QString& name);
    void sigEditService(const QString& name);
    void sigDeleteService(const QString& name);

protected:
    bool event(QEvent* event) override;

private:
    void makeChildren();
    void onSwitchChanged(bool checked);
    bool isInView() const;
    void showStatus();

    QLabel* iconLabel = nullptr;
    ElidedLabel* nameLabel = nullptr;
    StateBadge* stateLabel = nullptr;
    QLabel* pidLabel = nullptr;
    QLabel* uptimeLabel = nullptr;
    QLabel* restartsLabel = nullptr;
    QLabel* cpuLabel = nullptr;
    QLabel* memoryLabel = nullptr;
    Sparkline* sparkline = nullptr;
    QPushButton* btnEdit = nullptr;
    QPushButton* btnDelete = nullptr;
    SwitchButton* switchButton = nullptr;
    QString appId;
    QString appName;
    // What the children show, kept while they are not made yet.
    QString m_shownName = QStringLiteral("11111111");
    bool m_pictured = false;
    bool m_switchedOn = false;
    QVector<QPair<double, qint64>> m_samples; // the usage samples a sparkline not made yet is to draw
    ServiceStatus m_status;
    QString m_waitingForName;
    std::optional<ProcessUsage> m_usage;
    qint64 m_usagePid = 0; // the program it was sampled for
    bool m_shown = false; // once shown, a row out of view is brought up to date when it comes into view
    bool m_behind = false; // its labels show an older status than m_status
};
