/*
 * Drives a service row through its public setters and real mouse clicks, then reads the result
 * back from child widgets looked up by object name. Small builders produce ServiceStatus values,
 * which data tables pair with the exact label and tooltip text expected. A log connected to the
 * row's signals shows which calls stay silent and which presses report, and in what order. The
 * last two tests put forty rows in a scrolling list, where labels are refreshed, or the widgets
 * created at all, only once a row is in view. Every test builds its own row or list, so none
 * depends on another having run.
 */
#include "CAppItemWidget.h"
#include "Sparkline.h"
#include "SwitchButton.h"

#include "MouseInput.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

namespace
{

const QString kId = QStringLiteral("{6f1c2a9e-3b7d-4c55-9e0a-1d2b3c4d5e6f}");

// Records the row's four signals in the order they arrive.
class SignalLog final : public QObject
{
public:
    // The log is the context object of each connection, so a log that goes out of scope before its
    // row disconnects itself. Declare it after the row, and after any setup whose signals should
    // not be counted.
    explicit SignalLog(CAppItemWidget* row)
    {
        connect(row, &CAppItemWidget::sigStartService, this, [this](const QString& id) { add("start", id); });
        connect(row, &CAppItemWidget::sigStopService, this, [this](const QString& id) { add("stop", id); });
        connect(row, &CAppItemWidget::sigEditService, this, [this](const QString& id) { add("edit", id); });
        connect(row, &CAppItemWidget::sigDeleteService, this, [this](const QString& id) { add("delete", id); });
    }

    QStringList events;

private:
    // One entry is the action and the id joined by a space, such as "stop {38}", so a single list
    // comparison checks action, id and order together.
    void add(const char* what, const QString& id) { events.append(QString::fromLatin1(what) + QLatin1Char(' ') + id); }
};

// Members are initialised in declaration order, so widget has to stay first: the lookups below it
// search a finished row. They would yield null for a row that puts off making its children. The
// row owns what they point to.
struct Row {
    CAppItemWidget widget;
    SwitchButton* switchButton = widget.findChild<SwitchButton*>();
    QLabel* nameLabel = widget.findChild<QLabel*>(QStringLiteral("nameLabel"));
    QLabel* iconLabel = widget.findChild<QLabel*>(QStringLiteral("iconLabel"));
    QPushButton* btnEdit = widget.findChild<QPushButton*>(QStringLiteral("btnEdit"));
    QPushButton* btnDelete = widget.findChild<QPushButton*>(QStringLiteral("btnDelete"));
    QLabel* stateLabel = widget.findChild<QLabel*>(QStringLiteral("stateLabel"));
    QLabel* pidLabel = widget.findChild<QLabel*>(QStringLiteral("pidLabel"));
    QLabel* uptimeLabel = widget.findChild<QLabel*>(QStringLiteral("uptimeLabel"));
    QLabel* restartsLabel = widget.findChild<QLabel*>(QStringLiteral("restartsLabel"));
    QLabel* cpuLabel = widget.findChild<QLabel*>(QStringLiteral("cpuLabel"));
    QLabel* memoryLabel = widget.findChild<QLabel*>(QStringLiteral("memoryLabel"));
};

using State = ServiceStatus::State;

// The defaults describe a run that has no process yet, so a table entry names only the values it
// is about.
ServiceStatus status(State state, qint64 pid = 0, qint64 uptimeMs = 0, int restarts = 0)
{
    // From here on the local variable hides the function of the same name.
    ServiceStatus status;
    status.state = state;
    status.pid = pid;
    status.uptimeMs = uptimeMs;
    status.restarts = restarts;
    return status;
}

// Takes its status by value and returns the changed copy, so calls can be nested around status()
// without altering the caller's object.
ServiceStatus ended(ServiceStatus status, int code, bool crashed = false, const QStringList& lines = {})
{
    status.hasExited = true;
    status.lastExitCode = code;
    status.lastExitCrashed = crashed;
    status.lastLines = lines;
    return status;
}

ServiceStatus waiting(qint64 restartInMs, int restarts)
{
    // The variable being declared is already in scope in its own initialiser, so the function can
    // only be reached as ::status. A waiting service has ended before, hence the exit code 1 that
    // shows up in its tooltip.
    ServiceStatus status = ended(::status(State::Waiting, 0, 0, restarts), 1);
    status.restartInMs = restartInMs;
    return status;
}

} // namespace

class TestAppItemWidget final : public QObject
{
    Q_OBJECT

private slots:
    void freshRowShowsPlaceholder();
    void setServiceShowsNameAndPicture();
    void switchPressesCarryId_data();
    void switchPressesCarryId();
    void switchOnOffAreSilent();
    void renameKeepsId();
    void statusShowsStateRunAndLastExit_data();
    void statusShowsStateRunAndLastExit();
    void statusChangesNothingElse();
    void usageShowsWhileTheProgramRuns_data();
    void usageShowsWhileTheProgramRuns();
    void rowsOutOfViewCatchUpInView();
    void rowsMadeInViewShowWhatTheyWereGiven();
};

void TestAppItemWidget::freshRowShowsPlaceholder()
{
    Row row;
    // Stops the test here if a child was renamed or is not made, instead of dereferencing null
    // further down.
    QVERIFY(row.switchButton && row.nameLabel && row.iconLabel && row.btnEdit && row.btnDelete);
    QCOMPARE(row.nameLabel->text(), QStringLiteral("11111111"));
    // The by-value overload gives a null pixmap when none is set, so there is no pointer to check.
    QVERIFY(row.iconLabel->pixmap(Qt::ReturnByValue).isNull());
    QVERIFY(!row.switchButton->isChecked());
    QCOMPARE(row.switchButton->size(), QSize(50, 24));
    QCOMPARE(row.btnEdit->property("class").toString(), QStringLiteral("service_item_right_button"));
    QCOMPARE(row.btnDelete->property("class").toString(), QStringLiteral("service_item_right_button"));
    QVERIFY(row.widget.serviceId().isEmpty());
    // A row never given a status reads as stopped, with its other columns empty rather than zero.
    QCOMPARE(row.stateLabel->text(), QStringLiteral("已停止"));
    for (QLabel* label : { row.pidLabel, row.uptimeLabel, row.restartsLabel, row.cpuLabel, row.memoryLabel })
        QCOMPARE(label->text(), QString());
}

void TestAppItemWidget::setServiceShowsNameAndPicture()
{
    Row row;
    // The markup in the name is deliberate: a QLabel left on automatic format would take it for
    // rich text and swallow the tags. The name has to appear literally.
    row.widget.setService(kId, QStringLiteral("<b>网关</b>"));
    QCOMPARE(row.widget.serviceId(), kId);
    QCOMPARE(row.nameLabel->text(), QStringLiteral("<b>网关</b>"));
    QCOMPARE(row.nameLabel->textFormat(), Qt::PlainText);
    const QPixmap picture = row.iconLabel->pixmap(Qt::ReturnByValue);
    QVERIFY(!picture.isNull());
    // Only the longer side has to reach kIconWidth, so a picture that is not square passes too.
    QCOMPARE(qMax(picture.width(), picture.height()), CAppItemWidget::kIconWidth);
}

void TestAppItemWidget::switchPressesCarryId_data()
{
    QTest::addColumn<int>("clicks");
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("on");

    QTest::newRow("one press") << 1 << false << QStringList { "start " + kId } << true;
    QTest::newRow("two presses") << 2 << false << QStringList { "start " + kId, "stop " + kId } << false;
    // A double click has to count as two presses, on and then off again. Losing the second would
    // leave the switch on with no stop reported.
    QTest::newRow("double click") << 0 << true << QStringList { "start " + kId, "stop " + kId } << false;
}

void TestAppItemWidget::switchPressesCarryId()
{
    QFETCH(int, clicks);
    QFETCH(bool, doubleClick);
    QFETCH(QStringList, events);
    QFETCH(bool, on);

    Row row;
    row.widget.setService(kId, QStringLiteral("A"));
    row.widget.show();
    // Connected only now, so the log holds nothing but what the clicks cause.
    SignalLog log(&row.widget);
    for (int i = 0; i < clicks; ++i)
        QTest::mouseClick(row.switchButton, Qt::LeftButton);
    if (doubleClick)
        doubleClickOn(row.switchButton);

    QCOMPARE(log.events, events);
    QCOMPARE(row.switchButton->isChecked(), on);
}

void TestAppItemWidget::switchOnOffAreSilent()
{
    Row row;
    row.widget.setService(kId, QStringLiteral("A"));
    SignalLog log(&row.widget);
    row.widget.switchOn();
    QVERIFY(row.switchButton->isChecked());
    // The second call must leave the switch on: switchOn() sets a state and does not toggle.
    row.widget.switchOn();
    QVERIFY(row.switchButton->isChecked());
    row.widget.switchOff();
    QVERIFY(!row.switchButton->isChecked());
    QVERIFY(log.events.isEmpty());
}

void TestAppItemWidget::renameKeepsId()
{
    Row row;
    row.widget.setService(kId, QStringLiteral("A"));
    row.widget.show();
    row.widget.setServiceName(QStringLiteral("B"));
    QCOMPARE(row.nameLabel->text(), QStringLiteral("B"));
    QCOMPARE(row.widget.serviceId(), kId);

    SignalLog log(&row.widget);
    // Turning the switch on silently first makes the later press an "off", so the log ends in
    // "stop" and has no "start". The id in all three events must be the one given before the
    // rename.
    row.widget.switchOn();
    QTest::mouseClick(row.btnEdit, Qt::LeftButton);
    QTest::mouseClick(row.btnDelete, Qt::LeftButton);
    QTest::mouseClick(row.switchButton, Qt::LeftButton);
    QCOMPARE(log.events, (QStringList { "edit " + kId, "delete " + kId, "stop " + kId }));
}

// The entries fix when a column is blank. Pid and uptime are filled only while a program is
// starting, running or stopping, and a pid of 0 is left blank. The restart count is blank only for
// a stopped service with none; other states show "0".
void TestAppItemWidget::statusShowsStateRunAndLastExit_data()
{
    QTest::addColumn<ServiceStatus>("status");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("pid");
    QTest::addColumn<QString>("uptime");
    QTest::addColumn<QString>("restarts");
    QTest::addColumn<QString>("tip"); // the badge's: the last exit and the last lines

    QTest::newRow("never started") << status(State::Stopped) << "已停止"
                                   << ""
                                   << ""
                                   << ""
                                   << "";
    QTest::newRow("launching, no pid yet") << status(State::Starting) << "正在启动"
                                           << ""
                                           << "0:00"
                                           << "0"
                                           << "";
    // Uptime is cut down to whole seconds, not rounded: 59999 ms is still 0:59.
    QTest::newRow("running, seconds") << status(State::Running, 4242, 59999) << "运行中"
                                      << "4242"
                                      << "0:59"
                                      << "0"
                                      << "";
    // 61000 * 10 + 500 is 610500 ms, or 610 whole seconds, which is 10 minutes and 10 seconds.
    QTest::newRow("running, minutes") << status(State::Running, 7, 61000 * 10 + 500) << "运行中"
                                      << "7"
                                      << "10:10"
                                      << "0"
                                      << "";
    // The last exit stays in the tooltip while a new run is going, with the output lines below it
    // in their given order. Minutes and seconds are padded to two digits once a larger unit
    // precedes them.
    QTest::newRow("running, hours, after restarts")
        << ended(status(State::Running, 99, (3 * 3600 + 4 * 60 + 5) * 1000, 2), 1, false, { "a", "b", "c" }) << "运行中"
        << "99"
        << "3:04:05"
        << "2"
        << "上次退出代码 1\n最后的输出：\na\nb\nc";
    // 176461 seconds are two days of 86400 plus 3661, and 3661 is 1:01:01. From a day on, the days
    // are split off in front.
    QTest::newRow("running, days") << status(State::Running, 5, (2 * 86400 + 3600 + 61) * 1000LL) << "运行中"
                                   << "5"
                                   << "2 天 1:01:01"
                                   << "0"
                                   << "";
    QTest::newRow("stopping") << status(State::Stopping, 12, 1000) << "正在停止"
                              << "12"
                              << "0:01"
                              << "0"
                              << "";
    // Time left is rounded up, the opposite of uptime: 1 ms reads as one second, while 3000 ms
    // stays at 3 and 0 stays at 0 in the entries below.
    QTest::newRow("waiting, a part of a second left counts as one") << waiting(1, 3) << "1 秒后重启"
                                                                    << ""
                                                                    << ""
                                                                    << "3"
                                                                    << "上次退出代码 1";
    QTest::newRow("waiting, whole seconds") << waiting(3000, 0) << "3 秒后重启"
                                            << ""
                                            << ""
                                            << "0"
                                            << "上次退出代码 1";
    QTest::newRow("waiting, none left") << waiting(0, 1) << "0 秒后重启"
                                        << ""
                                        << ""
                                        << "1"
                                        << "上次退出代码 1";
    QTest::newRow("gave up after a crash") << ended(status(State::GaveUp, 0, 0, 4), 11, true, { "boom" }) << "已放弃"
                                           << ""
                                           << ""
                                           << "4"
                                           << "上次退出代码 11（崩溃）\n最后的输出：\nboom";
    // No launchFailure is set here, so the badge gives the bare state without a reason after it.
    QTest::newRow("launch failed") << ended(status(State::Failed), 255) << "启动失败"
                                   << ""
                                   << ""
                                   << "0"
                                   << "上次退出代码 255";
    // Each failure's words serve both as the name of the test entry and as the text expected after
    // the colon.
    for (const auto& [failure, words] : std::initializer_list<std::pair<ServiceStatus::Failure, const char*>> {
             { ServiceStatus::Failure::NotFound, "找不到程序" },
             { ServiceStatus::Failure::NotExecutable, "程序不可执行" },
             { ServiceStatus::Failure::NotForThisMachine, "不是本机能运行的程序" },
             { ServiceStatus::Failure::WorkdirMissing, "工作目录不存在" },
             { ServiceStatus::Failure::Other, "无法启动" } }) {
        ServiceStatus failed = ended(status(State::Failed), 255);
        failed.launchFailure = failure;
        QTest::newRow(words) << failed << QStringLiteral("启动失败：") + QString::fromUtf8(words) << ""
                             << ""
                             << "0"
                             << "上次退出代码 255";
    }
    // Retrying joins both parts, the reason for the failure and the countdown. 2100 ms rounds up
    // to 3 seconds.
    ServiceStatus retrying = ended(status(State::Retrying, 0, 0, 2), 255);
    retrying.launchFailure = ServiceStatus::Failure::NotFound;
    retrying.restartInMs = 2100;
    QTest::newRow("launch failed, retried") << retrying << "启动失败：找不到程序，3 秒后重试"
                                            << ""
                                            << ""
                                            << "2"
                                            << "上次退出代码 255";
    QTest::newRow("crashed, then switched off") << ended(status(State::Stopped, 0, 0, 0), 15, true) << "已停止"
                                                << ""
                                                << ""
                                                << ""
                                                << "上次退出代码 15（崩溃）";
    // Same exit as the entry above but for lastExitRequested, which has to win over
    // lastExitCrashed: the tooltip says stopped, not crashed.
    ServiceStatus stopped = ended(status(State::Stopped, 0, 0, 0), 15, true);
    stopped.lastExitRequested = true;
    QTest::newRow("stopped by the switch, by SIGTERM's default action: no crash") << stopped << "已停止"
                                                                                  << ""
                                                                                  << ""
                                                                                  << ""
                                                                                  << "上次退出代码 15（已停止）";
    // Unlike a stopped service with no restarts, a count above zero stays visible after the stop.
    QTest::newRow("stopped after restarts") << ended(status(State::Stopped, 0, 0, 2), 0) << "已停止"
                                            << ""
                                            << ""
                                            << "2"
                                            << "上次退出代码 0";
}

void TestAppItemWidget::statusShowsStateRunAndLastExit()
{
    QFETCH(ServiceStatus, status);
    QFETCH(QString, state);
    QFETCH(QString, pid);
    QFETCH(QString, uptime);
    QFETCH(QString, restarts);
    QFETCH(QString, tip);

    Row row;
    row.widget.setService(kId, QStringLiteral("A"));
    // From another status first: what is shown depends on this one only.
    row.widget.setStatus(ended(::status(State::Stopping, 1, 1, 9), 7, true, { "x" }));
    // This row has no parent and is never shown, yet its labels must be right as soon as the call
    // returns. Each value of the earlier status differs from or is missing in the new one, so a
    // leftover pid, count or tooltip fails the test.
    row.widget.setStatus(status);
    QCOMPARE(row.stateLabel->text(), state);
    QCOMPARE(row.pidLabel->text(), pid);
    QCOMPARE(row.uptimeLabel->text(), uptime);
    QCOMPARE(row.restartsLabel->text(), restarts);
    QCOMPARE(row.stateLabel->toolTip(), tip);
    // The switch is pending in the stopping state alone. Since the earlier status was Stopping,
    // this also checks that pending is taken back.
    QCOMPARE(row.switchButton->isPending(), status.state == State::Stopping);
    QCOMPARE(row.widget.status().state, status.state);
    for (QLabel* label : { row.stateLabel, row.pidLabel, row.uptimeLabel, row.restartsLabel })
        QCOMPARE(label->textFormat(), Qt::PlainText);
}

// The status is shown, never acted on: no signal, and the switch stays where the window put it.
void TestAppItemWidget::statusChangesNothingElse()
{
    Row row;
    row.widget.setService(kId, QStringLiteral("A"));
    row.widget.show();
    SignalLog log(&row.widget);
    row.widget.setStatus(status(State::Running, 1));
    // A running service does not turn the switch on, and below a stopped one does not turn it off.
    QVERIFY(!row.widget.isSwitchedOn());
    row.widget.switchOn();
    row.widget.setStatus(status(State::Stopped));
    QVERIFY(row.widget.isSwitchedOn());
    QVERIFY(log.events.isEmpty());
    QCOMPARE(row.nameLabel->text(), QStringLiteral("A"));

    // The status columns keep their width, so that the name and the switch stay where they are.
    const QPoint switchAt = row.switchButton->pos();
    // Extreme values for each column: a nine-digit pid, a hundred days, five-digit restarts and a
    // negative exit code. The LL suffix is needed, as 8640000000 ms does not fit in 32 bits.
    row.widget.setStatus(ended(status(State::Running, 123456789, 100LL * 86400 * 1000, 99999), -1073741819, true));
    // Layout changes are posted as events. Without this the switch could not have moved yet and
    // the comparison would prove nothing.
    QCoreApplication::processEvents();
    QCOMPARE(row.switchButton->pos(), switchAt);
}

void TestAppItemWidget::usageShowsWhileTheProgramRuns_data()
{
    QTest::addColumn<double>("cpu");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("shown"); // CPU|memory|processor time on hover

    // A negative percentage means no share is known and leaves the column blank, while memory and
    // processor time are shown already. 5 << 20 bytes are exactly 5.0 MiB.
    QTest::newRow("first pass: no share yet") << -1.0 << 14.26 << qint64(5 << 20) << "|5.0 MiB|CPU 时间 14.3 秒";
    // Memory below a MiB is rounded up to whole KiB, so one byte is 1 KiB. Only zero bytes give 0
    // KiB, as the last entry checks.
    QTest::newRow("idle") << 0.0 << 0.0 << qint64(1) << "0.0%|1 KiB|CPU 时间 0.0 秒";
    QTest::newRow("under a MiB") << 3.14159 << 59.94 << qint64(1024 * 1023) << "3.1%|1023 KiB|CPU 时间 59.9 秒";
    // With one decimal 59.96 would become "60.0", so the text changes to clock form before that,
    // and there it is cut down to 0:59. 59.94 still rounds to 59.9 in the entry above.
    QTest::newRow("a minute and more") << 187.25 << 59.96 << qint64(1536LL << 20) << "187.3%|1.50 GiB|CPU 时间 0:59";
    // 3725.5 seconds are 3600 + 120 + 5, with the half dropped.
    QTest::newRow("hours") << 0.05 << 3725.5 << qint64(0) << "0.1%|0 KiB|CPU 时间 1:02:05";
}

void TestAppItemWidget::usageShowsWhileTheProgramRuns()
{
    QFETCH(double, cpu);
    QFETCH(double, seconds);
    QFETCH(qint64, bytes);
    QFETCH(QString, shown);

    Row row;
    // Reads the labels anew at each call and joins them in the order of the "shown" column. With
    // nothing to show, only the two bars remain.
    const auto usageShown = [&row] {
        return row.cpuLabel->text() + QLatin1Char('|') + row.memoryLabel->text() + QLatin1Char('|')
            + row.cpuLabel->toolTip();
    };
    row.widget.setStatus(status(State::Running, 41, 1000));
    ProcessUsage usage;
    usage.cpuPercent = cpu;
    usage.cpuSeconds = seconds;
    usage.residentBytes = bytes;
    usage.processes = 2;
    row.widget.setUsage(usage);
    QCOMPARE(usageShown(), shown);
    // The uptime moves on; the usage stays until the next pass.
    row.widget.setStatus(status(State::Running, 41, 2000));
    QCOMPARE(usageShown(), shown);
    // The program still exists while it is being stopped, so its last usage must not be cleared.
    row.widget.setStatus(status(State::Stopping, 41, 2500));
    QCOMPARE(usageShown(), shown);
    // A new run is another program; an end leaves nothing to take.
    row.widget.setStatus(status(State::Running, 42, 0, 1));
    QCOMPARE(usageShown(), QStringLiteral("||"));
    // Fills the columns again first, so that the blank result below is due to the stop and not
    // left over from the new run.
    row.widget.setUsage(usage);
    row.widget.setStatus(ended(status(State::Stopped, 0, 0, 1), 0));
    QCOMPARE(usageShown(), QStringLiteral("||"));
}

// As the window lists them: rows out of view show a new status once they come into view, not before.
void TestAppItemWidget::rowsOutOfViewCatchUpInView()
{
    // The list owns its items and the widgets set on them, so the pointers in rows stay valid
    // until it goes out of scope.
    QListWidget list;
    list.resize(400, 300);
    QVector<CAppItemWidget*> rows;
    // Forty rows of 60 pixels make 2400, against a list 300 high: about five are in view at a
    // time, and row 39 is far below them.
    for (int i = 0; i < 40; ++i) {
        auto* row = new CAppItemWidget();
        row->setService(QStringLiteral("{%1}").arg(i), QStringLiteral("S%1").arg(i));
        auto* item = new QListWidgetItem(&list);
        item->setSizeHint(QSize(350, 60));
        list.setItemWidget(item, row);
        rows << row;
    }
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QCoreApplication::processEvents();
    const auto stateOf
        = [&](int index) { return rows[index]->findChild<QLabel*>(QStringLiteral("stateLabel"))->text(); };
    for (CAppItemWidget* row : rows)
        row->setStatus(status(State::Running, 7, 1000));
    QCOMPARE(stateOf(0), QStringLiteral("运行中"));
    // The row stores the new status at once, although its label below still shows the old text.
    // Code that needs the current state has to ask status(), not the labels.
    QCOMPARE(rows[39]->status().state, State::Running);
    QCOMPARE(stateOf(39), QStringLiteral("已停止"));

    list.scrollToItem(list.item(39));
    QCoreApplication::processEvents();
    // Coming into view is noticed while events are processed, so the check is repeated until it
    // holds or times out.
    QTRY_COMPARE(stateOf(39), QStringLiteral("运行中"));
    QCOMPARE(rows[39]->findChild<QLabel*>(QStringLiteral("pidLabel"))->text(), QStringLiteral("7"));
    QCOMPARE(rows[39]->findChild<QLabel*>(QStringLiteral("uptimeLabel"))->text(), QStringLiteral("0:01"));

    // Hidden, none is brought up to date; shown again, those in view are.
    list.hide();
    rows[39]->setStatus(status(State::Stopping, 7, 2000));
    QCOMPARE(stateOf(39), QStringLiteral("运行中"));
    list.show();
    QTRY_COMPARE(stateOf(39), QStringLiteral("正在停止"));
    // The switch's pending state is held back and caught up along with the labels.
    QVERIFY(rows[39]->findChild<SwitchButton*>()->isPending());
}

// A list of rows whose widgets are made once they come into view: those never scrolled to make none, and a row
// made late shows everything it was given before, as a row made at once does, and acts on its presses.
void TestAppItemWidget::rowsMadeInViewShowWhatTheyWereGiven()
{
    QListWidget list;
    list.resize(400, 300);
    QVector<CAppItemWidget*> rows;
    for (int i = 0; i < 40; ++i) {
        // The last two are alike but for when they are made, so that they can be compared.
        const bool atOnce = i == 38;
        auto* row
            = new CAppItemWidget(nullptr, atOnce ? CAppItemWidget::Children::AtOnce : CAppItemWidget::Children::InView);
        // Rows 38 and 39 both get number 38, hence the same id, name and pid 138. Only then can
        // their drawings be compared pixel by pixel.
        const int n = i >= 38 ? 38 : i;
        row->setService(QStringLiteral("{%1}").arg(n), QStringLiteral("S%1").arg(n));
        row->setStatus(status(State::Running, 100 + n, 61000, 2));
        auto* item = new QListWidgetItem(&list);
        item->setSizeHint(QSize(350, 60));
        list.setItemWidget(item, row);
        rows << row;
    }
    for (CAppItemWidget* row : { rows[38], rows[39] }) {
        row->setServiceName(QStringLiteral("改名"));
        row->switchOn();
        // The first sample has no processor share, so the history has to cope with a missing value
        // before the real ones arrive.
        row->setUsage({ -1, 0, 1 << 20 });
        // Five samples more than the history holds, so the oldest have to drop out. The last one
        // has i = kSamples + 4 and a memory of kSamples + 5 MiB.
        for (int i = 0; i < Sparkline::kSamples + 5; ++i)
            row->setUsage({ double(i), 1.5, qint64(i + 1) << 20 });
    }
    // On and then off before any switch exists: the row must remember the final state, not merely
    // that it was once turned on.
    rows[37]->switchOn();
    rows[37]->switchOff();
    // Not one child widget exists yet, so the name and switch state read next come from what the
    // row itself keeps.
    QVERIFY(!rows[39]->findChild<QWidget*>());
    QCOMPARE(rows[39]->serviceName(), QStringLiteral("改名"));
    QVERIFY(rows[39]->isSwitchedOn());
    QVERIFY(!rows[37]->isSwitchedOn());

    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QTRY_VERIFY(rows[0]->findChild<SwitchButton*>());
    QVERIFY(!rows[30]->findChild<QWidget*>());

    list.scrollToItem(list.item(39));
    // Its first drawing, which makes its widgets, is already whole.
    const QImage first = rows[39]->grab().toImage();
    QCOMPARE(first, rows[38]->grab().toImage());
    QTRY_VERIFY(rows[37]->findChild<SwitchButton*>() && rows[39]->findChild<SwitchButton*>());
    // Jumping to the end passes over the middle rows without making them.
    QVERIFY(!rows[10]->findChild<QWidget*>());
    CAppItemWidget* late = rows[39];
    const auto labelOf
        = [late](const char* name) { return late->findChild<QLabel*>(QString::fromLatin1(name))->text(); };
    QCOMPARE(labelOf("nameLabel"), QStringLiteral("改名"));
    QVERIFY(!late->findChild<QLabel*>(QStringLiteral("iconLabel"))->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(labelOf("stateLabel"), QStringLiteral("运行中"));
    QCOMPARE(labelOf("pidLabel"), QStringLiteral("138"));
    QCOMPARE(labelOf("uptimeLabel"), QStringLiteral("1:01"));
    QCOMPARE(labelOf("restartsLabel"), QStringLiteral("2"));
    // The label shows the newest sample, not an average: i = kSamples + 4 with one decimal.
    QCOMPARE(labelOf("cpuLabel"), QStringLiteral("%1%").arg(double(Sparkline::kSamples + 4), 0, 'f', 1));
    QVERIFY(late->findChild<SwitchButton*>()->isChecked());
    QVERIFY(!rows[37]->findChild<SwitchButton*>()->isChecked());
    const auto* sparkline = late->findChild<Sparkline*>();
    QVERIFY(sparkline->isVisible());
    // Both rows were fed the same samples, one with its sparkline in place and one without. Equal
    // series mean the late one lost nothing and reordered nothing.
    QCOMPARE(sparkline->cpuSeries(), rows[38]->findChild<Sparkline*>()->cpuSeries());
    QCOMPARE(sparkline->memorySeries(), rows[38]->findChild<Sparkline*>()->memorySeries());
    QCOMPARE(sparkline->memorySeries().size(), Sparkline::kSamples);
    // Samples are kept oldest first and in bytes, so the last is (kSamples + 5) << 20.
    QCOMPARE(sparkline->memorySeries().last(), double(qint64(Sparkline::kSamples + 5) << 20));

    // A new run forgets what the last one drew, also in a row not made yet.
    rows[20]->setUsage({ 5, 1, 1 << 20 });
    rows[20]->setStatus(status(State::Running, 999, 0));
    list.scrollToItem(list.item(20));
    QTRY_VERIFY(rows[20]->findChild<Sparkline*>());
    QVERIFY(rows[20]->findChild<Sparkline*>()->memorySeries().isEmpty());

    list.scrollToItem(list.item(39));
    // The late row was scrolled away for row 20, so it has to be in view again before it is
    // clicked.
    QTRY_VERIFY(!late->visibleRegion().isEmpty());
    SignalLog log(late);
    QTest::mouseClick(late->findChild<SwitchButton*>(), Qt::LeftButton);
    // The switch was turned on before it was made, so the first press stops. The id is {38}
    // because rows 38 and 39 share that number.
    QCOMPARE(log.events, QStringList { QStringLiteral("stop {38}") });
    QVERIFY(!late->isSwitchedOn());
}

// The class has Q_OBJECT inside a source file, so the generated .moc must be included after it.
QTEST_MAIN(TestAppItemWidget)
#include "tst_CAppItemWidget.moc"
