/*
 * Drives the service window as a user would, through clicks, menus, dialogs and tray entries,
 * while real child programs run behind it. Each test gets a new fixture from init, writes its
 * configuration, opens the window, waits for the children through their pid files, and then
 * compares the rows, the log page, the stored file and the living processes. Answers to modal
 * dialogs are queued before the action that opens them. A message handler installed once for the
 * whole run collects what the program logs into the globals below, which tests clear before they
 * count. What a child or a state event brings about is awaited with the QTRY macros; what must
 * hold at once is checked directly.
 */
#include "ExitAlerts.h"
#include "Sparkline.h"
#include "SwitchButton.h"
#include "TrayMenu.h"
#include "WindowFixture.h"
#include "support/ModalAnswers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStatusBar>

#include <csignal>

namespace
{

// A's id sorts before B's, so a file that lists B first tells file order from id order.
const QString kIdA = QStringLiteral("{aaaaaaaa-0000-4000-8000-000000000001}");
const QString kIdB = QStringLiteral("{bbbbbbbb-0000-4000-8000-000000000002}");

// "Start Service:" lines, with the number of rows the window had when each was written.
struct StartRecord {
    QString line;
    // Stays -1 if no top-level window held the service list at that moment.
    int rows;
};
QVector<StartRecord> g_starts;
// Not cleared by init: a test that counts ends sets it to 0 itself.
int g_runnerEnds = 0;
QStringList g_messages; // those about notifyOnExit
// The handler that was in place before; recordStarts hands each message on to it, so that logging
// works as it did.
QtMessageHandler g_previous = nullptr;

// Runs inside the logging call, so the row count belongs to the very moment of the message and not
// to a later state of the window.
void recordStarts(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("Start Service:"))) {
        int rows = -1;
        // The handler has no access to the fixture, so it looks for the list by name in all
        // top-level windows.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* list = top->findChild<QListWidget*>(QStringLiteral("listview_service")))
                rows = list->count();
        }
        g_starts.append({ message, rows });
    }
    if (message == QLatin1String("process exit"))
        ++g_runnerEnds;
    if (message.contains(QLatin1String("notifyOnExit")))
        g_messages << message;
    g_previous(type, context, message);
}

// Opens the row menu as a right click does and picks the entry, as the keyboard would.
void chooseFromRowMenu(QListWidget* list, const QPoint& pos, const QString& entry)
{
    // Sending the event may not return before the menu has closed. The timer therefore starts
    // first and does the picking from within the menu's own event loop.
    QTimer poll;
    QStringList offered;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // Not open yet: the timer tries again 10 ms later. If no menu ever opens, the timer ends
        // with this function.
        if (!menu)
            return;
        // Stopped before the key press, which may run the chosen action and a dialog's event loop
        // with it; another tick there would pick again.
        poll.stop();
        for (QAction* action : menu->actions()) {
            offered << action->text();
            // Return triggers the active entry, so the wanted one is made active and the key is
            // sent after the loop.
            if (action->text() == entry)
                menu->setActiveAction(action);
        }
        QTest::keyClick(menu, Qt::Key_Return);
    });
    poll.start(10);
    // An item view takes its context menu events on the viewport, so pos is in viewport
    // coordinates and the global position is derived from it.
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, list->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(list->viewport(), &event);
    // The entries were gathered while the menu was open, and their order counts too. An empty
    // entry means that no menu is expected, so there is nothing to compare.
    if (!entry.isEmpty())
        QCOMPARE(offered, (QStringList { "打开", "修改", "删除" }));
}

SwitchButton* switchOf(CAppItemWidget* row)
{
    return row->findChild<SwitchButton*>(QStringLiteral("switchButton"));
}

QString nameOf(CAppItemWidget* row)
{
    return row->findChild<QLabel*>(QStringLiteral("nameLabel"))->text();
}

// The row must hold a label with this object name, because the result of the lookup is used at
// once.
QString labelOf(CAppItemWidget* row, const char* name)
{
    return row->findChild<QLabel*>(QString::fromLatin1(name))->text();
}

} // namespace

class TestServiceList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void rowsFollowFileOrderAndAutostartRunsAfterThem();
    void commonSettingsSetTitleAndStatus_data();
    void commonSettingsSetTitleAndStatus();
    void brokenServiceFileShowsOneBox();
    void switchStartsAndStateEventsMoveIt();
    void rowsShowLiveStatus();
    void restartLoopStaysOnAndEndsFromItsSwitch_data();
    void restartLoopStaysOnAndEndsFromItsSwitch();
    void addAppendsARowAndStartsNothing();
    void editChangesTheNameOnlyWhileTheChildRuns();
    void rowMenuEntriesDoWhatTheySay();
    void editorKeepsEveryMemberInTheFile();
    void aDependencyIsChosenAndWaitedForByName();
    void deleteAsksThenStopsAndRemoves();
    void startAllAndStopAll();
    void reloadConfigFollowsTheFile();
    void unaskedEndsAlertInTheTray();
    void aProgramNotFoundIsToldOnceInWords();
    void notifyOnExitTurnsAlertsOff_data();
    void notifyOnExitTurnsAlertsOff();
    void failedWritesAreReportedOncePerChange();
    void floodLeavesTheNewestLinesOnThePage();
    void exitStopsEveryServiceAndQuitsWithZero();
    void endingTheCoreAfterTheWindowLeavesNoChild();
    void trayActivationShowsTheWindow();
    void autorunBoxFollowsTheEntryWithoutWriting();

private:
    std::unique_ptr<WindowFixture> m_fixture;
};

void TestServiceList::initTestCase()
{
    // Installed once for all tests of the class; the handler stays in place until the program
    // ends.
    g_previous = qInstallMessageHandler(recordStarts);
}

void TestServiceList::init()
{
    g_starts.clear();
    // The new fixture is built before the assignment destroys the last one, so a test's window and
    // services may live on until the next init.
    m_fixture = std::make_unique<WindowFixture>();
}

// Rows in the order of the file, which is the order services were added, also after a restart; auto-start keeps
// the supervisor's id order.
void TestServiceList::rowsFollowFileOrderAndAutostartRunsAfterThem()
{
    WindowFixture& f = *m_fixture;
    // Listed B before A, against the order of their ids, so the rows and the automatic starts must
    // come out in opposite orders.
    f.writeServices({ WindowFixture::service(kIdB, "B", f.sleeperArgs("b"), true),
                      WindowFixture::service(kIdA, "A", f.sleeperArgs("a"), true) });
    Hostdesk& window = f.open();
    QCOMPARE(f.rowIds(), (QStringList { kIdB, kIdA }));
    QCOMPARE(g_starts.size(), 2);
    QVERIFY(g_starts[0].line.contains(kIdA));
    QVERIFY(g_starts[1].line.contains(kIdB));
    // Both rows were already there at the first start, so a state event of an automatic start
    // finds its row.
    QCOMPARE(g_starts[0].rows, 2);
    QTRY_VERIFY(switchOf(f.row(0))->isChecked() && switchOf(f.row(1))->isChecked());
    QTRY_VERIFY(isAlive(f.pidOf("a")) && isAlive(f.pidOf("b")));

    ModalAnswers answers;
    answers.next([&](QWidget* dialog) {
        dialog->findChild<QLineEdit*>(QStringLiteral("editAppName"))->setText(QStringLiteral("C"));
        dialog->findChild<QLineEdit*>(QStringLiteral("editAppPath"))->setText(QStringLiteral(TENDWELL_CHILD_PATH));
        dialog->findChild<QPushButton*>(QStringLiteral("btnConfirm"))->click();
    });
    // The dialog has to be answered within click(), since the new row is read on the next line.
    window.findChild<QPushButton*>(QStringLiteral("btnAddApp"))->click();
    const QString added = f.row(2)->serviceId();
    // The window is built anew, so the order checked next comes from the stored file and not from
    // the old list.
    f.window.reset();
    f.open();
    QCOMPARE(f.rowIds(), (QStringList { kIdB, kIdA, added }));
    auto* filter = f.window->findChild<QComboBox*>(QStringLiteral("comboLogService"));
    // One entry stands before the three services, so the services begin at index 1.
    QCOMPARE(filter->count(), 4);
    QCOMPARE(filter->itemData(1).toString(), kIdB);
    QCOMPARE(filter->itemData(3).toString(), added);
}

// An empty commConf means that no file is written at all. The status column is what the user sees,
// so a hidden label counts as an empty string.
void TestServiceList::commonSettingsSetTitleAndStatus_data()
{
    QTest::addColumn<QByteArray>("commConf");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("status");

    QTest::newRow("no file") << QByteArray() << "Tendwell v1.0"
                             << "";
    QTest::newRow("title only") << QByteArray(R"({"title": "本机服务"})") << "本机服务 [Tendwell v1.0]"
                                << "";
    QTest::newRow("title and desc") << QByteArray(R"({"title": "T", "desc": "就绪"})") << "T [Tendwell v1.0]"
                                    << "就绪";
    // A member of the wrong type falls back to its default alone: the desc beside it is still
    // used.
    QTest::newRow("title not a string") << QByteArray(R"({"title": 5, "desc": "ok"})") << "Tendwell v1.0"
                                        << "ok";
    // JSON that cannot be parsed gives the same result as a missing file.
    QTest::newRow("broken file") << QByteArray("{\"title\": ") << "Tendwell v1.0"
                                 << "";
}

void TestServiceList::commonSettingsSetTitleAndStatus()
{
    QFETCH(QByteArray, commConf);
    QFETCH(QString, title);
    QFETCH(QString, status);
    WindowFixture& f = *m_fixture;
    f.writeServices({});
    if (!commConf.isEmpty())
        f.writeFile("etc/comm.conf", commConf);
    Hostdesk& window = f.open();
    QCOMPARE(window.windowTitle(), title);
    auto* bar = window.findChild<QStatusBar*>(QStringLiteral("statusBar"));
    // A permanent label, which no status tip replaces.
    const auto* desc = bar->findChild<QLabel*>(QStringLiteral("descLabel"));
    QCOMPARE(desc->isVisible() ? desc->text() : QString(), status);
    // The colour is only looked at when there is a description to show.
    if (!status.isEmpty())
        QCOMPARE(bar->styleSheet(), QStringLiteral("color:green"));
}

// The file is read once, so its failure is told once.
void TestServiceList::brokenServiceFileShowsOneBox()
{
    WindowFixture& f = *m_fixture;
    // A lone newline is not a JSON document, so the file exists but cannot be loaded.
    f.writeFile("etc/service.conf", "\n");
    ModalAnswers answers;
    // Queued before open(), because the box comes up while the window is being opened.
    answers.nextBox(QMessageBox::Ok);
    f.open();
    QCOMPARE(answers.shown(), (QStringList { "提示|配置文件加载失败" }));
    QCOMPARE(f.services()->count(), 0);
    // The file is left byte for byte as it was, so that the user can still repair it.
    QCOMPARE(f.readFile("etc/service.conf"), QByteArray("\n"));
}

void TestServiceList::switchStartsAndStateEventsMoveIt()
{
    WindowFixture& f = *m_fixture;
    // Runs a moment, then ends on its own: the switch follows both state events.
    f.writeServices({ WindowFixture::service(kIdA, "A", f.sleeperArgs("a").replace("-1", "1500")) });
    f.open();
    SwitchButton* toggle = switchOf(f.row(0));
    QVERIFY(!toggle->isChecked());
    // A press without a release is enough: the switch turns on the press, before the program has
    // had time to start.
    QTest::mousePress(toggle, Qt::LeftButton);
    QVERIFY(toggle->isChecked());
    QTRY_VERIFY(isAlive(f.pidOf("a")));
    // Nobody touches the switch again, so only the end of the program can have turned it off.
    QTRY_VERIFY_WITH_TIMEOUT(!toggle->isChecked(), 10000);

    // Called on the spot, so the list is a snapshot of the log after the end was seen.
    const QStringList lines = [&] {
        QStringList texts;
        for (int i = 0; i < f.log()->count(); ++i)
            texts << f.logText(i);
        return texts;
    }();
    QCOMPARE(lines.first(), QStringLiteral("[A] 程序启动"));
    QVERIFY(lines.last().startsWith(QStringLiteral("[A] 程序退出，退出代码:0")));
}

void TestServiceList::rowsShowLiveStatus()
{
    WindowFixture& f = *m_fixture;
    const QString kIdC = QStringLiteral("{cccccccc-0000-4000-8000-000000000003}");
    // A holds on to SIGTERM, so that its stop lasts its stop timeout; B waits out a long pause; C soon gives up.
    nlohmann::json slow = WindowFixture::service(kIdA, "A", "--ignore-term " + f.sleeperArgs("a"), true);
    // B exits with 3 and waits 5000 ms before each new start, long enough to read its countdown.
    nlohmann::json pausing = WindowFixture::service(kIdB, "B", "--out bye\\n --exit 3", true, true);
    pausing["restartDelay"] = 5000;
    nlohmann::json givingUp = WindowFixture::service(kIdC, "C", "--exit 4", true, true);
    givingUp["restartDelay"] = 0;
    // C gives up at its second end: the first end leads to one restart without a pause, the next
    // one reaches the limit. Hence the restart count of 1 below.
    givingUp["giveUpAfter"] = 2;
    f.writeServices({ slow, pausing, givingUp });
    f.open();
    CAppItemWidget* a = f.row(0);
    CAppItemWidget* b = f.row(1);
    CAppItemWidget* c = f.row(2);

    // The program's own pid, not its launcher's, and an uptime that moves on by itself.
    QTRY_VERIFY(isAlive(f.pidOf("a")));
    // The pid file is written by the child itself, so its number is the one the label has to show.
    QTRY_COMPARE(labelOf(a, "pidLabel"), QString::number(f.pidOf("a")));
    QCOMPARE(labelOf(a, "stateLabel"), QStringLiteral("运行中"));
    // A loaded machine may poll late: any uptime but none.
    const QRegularExpression uptime(QStringLiteral("^0:0[1-9]$"));
    QTRY_VERIFY_WITH_TIMEOUT(uptime.match(labelOf(a, "uptimeLabel")).hasMatch(), 10000);
    // Its tree's share of a core and memory, once two passes have been made, and drawn over time.
    QTRY_VERIFY_WITH_TIMEOUT(labelOf(a, "cpuLabel").endsWith(QLatin1Char('%')), 10000);
    QVERIFY2(labelOf(a, "memoryLabel").endsWith(QStringLiteral("iB")), qPrintable(labelOf(a, "memoryLabel")));
    // The series has to hold samples by now, as the CPU label already shows a percentage.
    QVERIFY(!a->findChild<Sparkline*>()->cpuSeries().isEmpty());

    QTRY_VERIFY(labelOf(b, "stateLabel").endsWith(QStringLiteral(" 秒后重启")));
    QCOMPARE(labelOf(b, "restartsLabel"), QStringLiteral("0"));
    // The tooltip opens with the last exit code and ends with the last line the program printed.
    const QString reason = b->findChild<QLabel*>(QStringLiteral("stateLabel"))->toolTip();
    QVERIFY2(reason.startsWith(QStringLiteral("上次退出代码 3\n")) && reason.endsWith(QStringLiteral("\nbye")),
             qPrintable(reason));
    // The switch shows that the service is wanted, not that it runs, so it stays on during the
    // pause.
    QVERIFY(switchOf(b)->isChecked());
    const QString firstCountdown = labelOf(b, "stateLabel");
    // The seconds are the part before the first space: "4 秒后重启" gives 4. A pause of 5000 ms allows
    // 1 to 5.
    const int left = firstCountdown.section(QLatin1Char(' '), 0, 0).toInt();
    QVERIFY2(left >= 1 && left <= 5, qPrintable(firstCountdown));
    // The countdown moves on by itself: down, or to the next pause once the pause has run out and the run ended.
    // Only the change is asserted; a loaded machine may show a second late.
    QTRY_VERIFY_WITH_TIMEOUT(labelOf(b, "stateLabel") != firstCountdown
                                 && labelOf(b, "stateLabel").endsWith(QStringLiteral(" 秒后重启")),
                             10000);

    QTRY_COMPARE(labelOf(c, "stateLabel"), QStringLiteral("已放弃"));
    QCOMPARE(labelOf(c, "restartsLabel"), QStringLiteral("1"));
    QVERIFY(
        c->findChild<QLabel*>(QStringLiteral("stateLabel"))->toolTip().startsWith(QStringLiteral("上次退出代码 4")));
    // Unlike B in its pause, a service that has given up is no longer wanted, so its switch goes
    // off by itself.
    QTRY_VERIFY(!switchOf(c)->isChecked());

    // Switched off: the stop shows on the switch until the program has been made to end.
    QTest::mousePress(switchOf(a), Qt::LeftButton);
    QTRY_COMPARE(labelOf(a, "stateLabel"), QStringLiteral("正在停止"));
    // Pending and unchecked together: the stop has been asked for, but the process still holds out
    // against SIGTERM.
    QVERIFY(switchOf(a)->isPending());
    QVERIFY(!switchOf(a)->isChecked());
    QTRY_COMPARE_WITH_TIMEOUT(labelOf(a, "stateLabel"), QStringLiteral("已停止"), 10000);
    QVERIFY(!switchOf(a)->isPending());
    // Pid and uptime belong to a running process, so both are emptied once it has ended.
    QCOMPARE(labelOf(a, "pidLabel"), QString());
    QCOMPARE(labelOf(a, "uptimeLabel"), QString());
    // A ignored SIGTERM and was ended by SIGKILL, signal 9, which is shown as its exit code.
    QVERIFY(a->findChild<QLabel*>(QStringLiteral("stateLabel"))
                ->toolTip()
                .startsWith(QStringLiteral("上次退出代码 9（已停止）")));
}

// Two ways into the same loop: a program that cannot be started at all, and one that starts and
// fails at once.
void TestServiceList::restartLoopStaysOnAndEndsFromItsSwitch_data()
{
    QTest::addColumn<QString>("bin");
    QTest::addColumn<QString>("args");
    QTest::newRow("program missing") << "no-such-program"
                                     << "";
    QTest::newRow("program exits at once") << TENDWELL_CHILD_PATH << "--exit 3";
}

void TestServiceList::restartLoopStaysOnAndEndsFromItsSwitch()
{
    QFETCH(QString, bin);
    QFETCH(QString, args);

    WindowFixture& f = *m_fixture;
    // Not started by itself but restarted after an end, so the loop begins with the press below.
    nlohmann::json service = WindowFixture::service(kIdA, "A", args, false, true);
    service["bin"] = bin.toStdString();
    f.writeServices({ service });
    f.open();
    const auto logTexts = [&] {
        QStringList texts;
        for (int i = 0; i < f.log()->count(); ++i)
            texts << f.logText(i);
        return texts;
    };
    SwitchButton* toggle = switchOf(f.row(0));
    // Earlier tests may have added to the count, so it starts again from here.
    g_runnerEnds = 0;
    QTest::mousePress(toggle, Qt::LeftButton);
    // Exactly one end, so the service is in its first pause. No restartDelay is set, and the
    // checks below need the default pause to last longer than they do.
    QTRY_VERIFY(logTexts().filter(QStringLiteral("[A] 程序退出")).size() == 1);
    // The end's state event has been handled by now; the service waits to be started again and is still wanted.
    QTest::qWait(100);
    QVERIFY(toggle->isChecked());

    QTest::mousePress(toggle, Qt::LeftButton);
    QVERIFY(!toggle->isChecked());
    // Switching off during the pause ends the runner, once.
    QTRY_COMPARE(g_runnerEnds, 1);
    // Still a single start in the log: the press cancelled the restart that was waiting.
    QCOMPARE(logTexts().filter(QStringLiteral("[A] 程序启动")).size(), 1);
    QVERIFY(!toggle->isChecked());
}

void TestServiceList::addAppendsARowAndStartsNothing()
{
    WindowFixture& f = *m_fixture;
    f.writeServices({ WindowFixture::service(kIdA, "A", f.sleeperArgs("a")) });
    Hostdesk& window = f.open();
    // Cleared after opening, so that only starts caused by adding the service would be counted.
    g_starts.clear();

    ModalAnswers answers;
    answers.next([&](QWidget* dialog) {
        dialog->findChild<QLineEdit*>(QStringLiteral("editAppName"))->setText(QStringLiteral("新服务"));
        dialog->findChild<QLineEdit*>(QStringLiteral("editAppPath"))->setText(QStringLiteral(TENDWELL_CHILD_PATH));
        // Auto-start is ticked on purpose: it applies when the program starts, so adding the
        // service must not run it now.
        dialog->findChild<QCheckBox*>(QStringLiteral("checkbox_autostart"))->setChecked(true);
        dialog->findChild<QPushButton*>(QStringLiteral("btnConfirm"))->click();
    });
    window.findChild<QPushButton*>(QStringLiteral("btnAddApp"))->click();

    QCOMPARE(f.services()->count(), 2);
    QCOMPARE(nameOf(f.row(1)), QStringLiteral("新服务"));
    const QString newId = f.row(1)->serviceId();
    // A UUID has 32 digits and 4 hyphens, which makes 36, and the braces around it make 38.
    QCOMPARE(newId.size(), 38);
    const auto stored = nlohmann::json::parse(f.readFile("etc/service.conf").toStdString());
    QCOMPARE(stored["service"].size(), 2u);
    // Row and file must agree on the new id, since later edits and deletions find the service by
    // it.
    QCOMPARE(QString::fromStdString(stored["service"][1]["id"]), newId);
    QVERIFY(g_starts.isEmpty());
    QVERIFY(!switchOf(f.row(1))->isChecked());
    QVERIFY(answers.shown().isEmpty());
}

void TestServiceList::editChangesTheNameOnlyWhileTheChildRuns()
{
    WindowFixture& f = *m_fixture;
    f.writeServices({ WindowFixture::service(kIdA, "A", f.sleeperArgs("a"), true) });
    f.open();
    QTRY_VERIFY(isAlive(f.pidOf("a")));
    // Kept for comparison: the same pid after the edit means that the child was not restarted.
    const pid_t pid = f.pidOf("a");
    QTRY_VERIFY(switchOf(f.row(0))->isChecked());

    ModalAnswers answers;
    answers.next([](QWidget* dialog) {
        dialog->findChild<QLineEdit*>(QStringLiteral("editAppName"))->setText(QStringLiteral("Renamed"));
        dialog->findChild<QPushButton*>(QStringLiteral("btnConfirm"))->click();
    });
    f.row(0)->findChild<QPushButton*>(QStringLiteral("btnEdit"))->click();

    QCOMPARE(nameOf(f.row(0)), QStringLiteral("Renamed"));
    QCOMPARE(f.row(0)->serviceId(), kIdA);
    QVERIFY(switchOf(f.row(0))->isChecked());
    QVERIFY(isAlive(pid));
    // A restarted child would have written a new number into its pid file.
    QCOMPARE(f.pidOf("a"), pid);
    // Matches the file's exact spacing, so this also depends on how the JSON is written out.
    QVERIFY(f.readFile("etc/service.conf").contains("\"name\": \"Renamed\""));
}

// The editor offers the other services by name and stores the id; the row of a service held back names the one it
// waits for, under its name of the moment.
void TestServiceList::aDependencyIsChosenAndWaitedForByName()
{
    WindowFixture& f = *m_fixture;
    nlohmann::json database = WindowFixture::service(kIdB, "数据库", f.sleeperArgs("b"));
    // B never prints this line, so it stays in its starting state and A is held back for as long
    // as the test needs.
    database["ready"] = { { "logLine", "never printed" } };
    f.writeServices({ WindowFixture::service(kIdA, "A", f.sleeperArgs("a")), database });
    f.open();

    ModalAnswers answers;
    answers.next([](QWidget* dialog) {
        const auto* list = dialog->findChild<QListWidget*>(QStringLiteral("listDependsOn"));
        // Of the two services only B is offered: a service is not listed as a dependency of
        // itself.
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->text(), QStringLiteral("数据库"));
        list->item(0)->setCheckState(Qt::Checked);
        dialog->findChild<QPushButton*>(QStringLiteral("btnConfirm"))->click();
    });
    f.row(0)->findChild<QPushButton*>(QStringLiteral("btnEdit"))->click();
    QVERIFY(answers.shown().isEmpty());
    const auto stored = nlohmann::json::parse(f.readFile("etc/service.conf").toStdString());
    // The id is stored and not the name, so renaming B later does not break the link.
    QCOMPARE(stored["service"][0]["dependsOn"], nlohmann::json::array({ kIdB.toStdString() }));

    // Only A is switched on, yet B comes up as well, because A depends on it.
    QTest::mousePress(switchOf(f.row(0)), Qt::LeftButton);
    const auto* badge = f.row(0)->findChild<QLabel*>(QStringLiteral("stateLabel"));
    QTRY_COMPARE(badge->text(), QStringLiteral("等待 数据库"));
    QTRY_VERIFY(isAlive(f.pidOf("b")));
    QCOMPARE(f.row(1)->findChild<QLabel*>(QStringLiteral("stateLabel"))->text(), QStringLiteral("正在启动"));

    // Renamed through the core, without the editor, to show that the row follows a change it did
    // not start itself.
    ServiceInfo renamed = f.core->supervisor().serviceMap().value(kIdB);
    renamed.name = QStringLiteral("主库");
    QVERIFY(f.core->editService(kIdB, renamed));
    // The badge found before the change is read again, so renaming B must leave the widgets of A's
    // row in place.
    QTRY_COMPARE(badge->text(), QStringLiteral("等待 主库"));
    QCOMPARE(badge->toolTip(), QStringLiteral("等待依赖：主库"));
}

void TestServiceList::editorKeepsEveryMemberInTheFile()
{
    WindowFixture& f = *m_fixture;
    nlohmann::json full = WindowFixture::service(kIdA, "A", f.sleeperArgs("a"), true, true);
    full["workdir"] = "run";
    // The empty last argument is easily lost when arguments are joined to a line and split again;
    // it has to come back as it was.
    full["argv"] = { "--pid-file", f.pidFile("a").toStdString(), "--sleep", "-1", "" };
    // A value with spaces around an equals sign and a null are both kept as they are.
    full["env"] = { { "KEPT", "x = y" }, { "GONE", nullptr } };
    full["restartDelay"] = 100;
    full["restartBackoff"] = 1.25;
    // Zero is a value of its own here and must not be dropped as if the member were unset.
    full["restartMaxDelay"] = 0;
    // The largest 32-bit signed integer: an editor field with a smaller range would cut it down.
    full["restartResetAfter"] = 2147483647;
    full["restartOn"] = "failure";
    full["giveUpAfter"] = 2;
    full["giveUpWindow"] = 1;
    full["logMaxBytes"] = 1048576;
    full["logKeep"] = 0;
    full["stopTimeout"] = "soon"; // of the wrong type: read as the default, and left as written
    // The working directory is created before the window opens, since the service starts by itself
    // and runs in it.
    QDir(f.path("run")).mkpath(".");
    f.writeServices({ full });
    f.open();
    QTRY_VERIFY(isAlive(f.pidOf("a")) && switchOf(f.row(0))->isChecked());

    ModalAnswers answers;
    QString title;
    bool noted = false;
    answers.next([&](QWidget* dialog) {
        title = dialog->windowTitle();
        // The note shows while the service runs; it is read here because the dialog is gone after
        // the confirm click.
        noted = dialog->findChild<QLabel*>(QStringLiteral("labelRunningNote"))->isVisible();
        dialog->findChild<QLineEdit*>(QStringLiteral("editAppName"))->setText(QStringLiteral("A2"));
        dialog->findChild<QPushButton*>(QStringLiteral("btnConfirm"))->click();
    });
    f.row(0)->findChild<QPushButton*>(QStringLiteral("btnEdit"))->click();
    QTRY_VERIFY(answers.idle());
    QCOMPARE(title, QStringLiteral("修改服务"));
    QVERIFY(noted);
    // The name is the only member expected to differ from what was written.
    full["name"] = "A2";
    const auto stored = nlohmann::json::parse(f.readFile("etc/service.conf").toStdString());
    // nlohmann::json sorts the members of an object, so their order in the file plays no part.
    // Turning both into QString makes a failure print the two texts.
    QCOMPARE(QString::fromStdString(stored["service"][0].dump()), QString::fromStdString(full.dump()));
}

void TestServiceList::rowMenuEntriesDoWhatTheySay()
{
    WindowFixture& f = *m_fixture;
    // Each service prints a line of its own, so the log has something to show and something to
    // filter out for each.
    f.writeServices({ WindowFixture::service(kIdA, "A", "--out a-line\\n " + f.sleeperArgs("a"), true),
                      WindowFixture::service(kIdB, "B", "--out b-line\\n " + f.sleeperArgs("b"), true) });
    Hostdesk& window = f.open();
    QListWidget* list = f.services();
    // Computed anew at each call, because rows may move or disappear between the menus. The point
    // is in viewport coordinates, as chooseFromRowMenu needs it.
    const auto rowAt = [&](int index) { return list->visualItemRect(list->item(index)).center(); };
    QTRY_VERIFY(isAlive(f.pidOf("a")) && isAlive(f.pidOf("b")));
    // Hidden entries are skipped: a line filtered out stays in the list but is not on show.
    const auto shownLog = [&] {
        QStringList texts;
        for (int i = 0; i < f.log()->count(); ++i) {
            if (!f.log()->item(i)->isHidden())
                texts << f.logText(i);
        }
        return texts;
    };
    QTRY_VERIFY(shownLog().contains(QStringLiteral("[A] a-line")) && shownLog().contains(QStringLiteral("[B] b-line")));

    // Nothing is offered beside the rows.
    chooseFromRowMenu(list, QPoint(5, list->viewport()->height() - 5), QString());
    // Gives a menu that opens late the time to appear before its absence is checked.
    QTest::qWait(50);
    QVERIFY(!QApplication::activePopupWidget());

    chooseFromRowMenu(list, rowAt(1), QStringLiteral("打开"));
    QCOMPARE(window.findChild<QStackedWidget*>(QStringLiteral("pages"))->currentWidget()->objectName(),
             QStringLiteral("page_log"));
    QCOMPARE(window.findChild<QComboBox*>(QStringLiteral("comboLogService"))->currentData().toString(), kIdB);
    // The loop below would pass on an empty list, so there must be lines first.
    QTRY_VERIFY(!shownLog().isEmpty());
    for (const QString& line : shownLog())
        QVERIFY2(line.startsWith(QStringLiteral("[B] ")), qPrintable(line));
    // Back to the service page, so that the next menus open on visible rows.
    window.findChild<QListWidget*>(QStringLiteral("listWidgetMenu"))->setCurrentRow(0);

    ModalAnswers answers;
    answers.next([](QWidget* dialog) {
        dialog->findChild<QLineEdit*>(QStringLiteral("editAppName"))->setText(QStringLiteral("A2"));
        dialog->findChild<QPushButton*>(QStringLiteral("btnConfirm"))->click();
    });
    chooseFromRowMenu(list, rowAt(0), QStringLiteral("修改"));
    QTRY_VERIFY(answers.idle());
    QCOMPARE(nameOf(f.row(0)), QStringLiteral("A2"));
    // The neighbour keeps its name, so the entry acted on the row under the pointer.
    QCOMPARE(nameOf(f.row(1)), QStringLiteral("B"));
    QVERIFY(f.readFile("etc/service.conf").contains("\"name\": \"A2\""));

    const pid_t b = f.pidOf("b");
    // Refused first, then accepted: only the second answer may remove anything.
    answers.nextBox(QMessageBox::No);
    chooseFromRowMenu(list, rowAt(1), QStringLiteral("删除"));
    QTRY_VERIFY(answers.idle());
    QCOMPARE(f.rowIds(), (QStringList { kIdA, kIdB }));
    answers.nextBox(QMessageBox::Yes);
    chooseFromRowMenu(list, rowAt(1), QStringLiteral("删除"));
    QTRY_VERIFY(answers.idle());
    // Both questions are listed, as one ModalAnswers object recorded them in turn.
    QCOMPARE(answers.shown(), (QStringList { "提示|确实要删除“B”吗?", "提示|确实要删除“B”吗?" }));
    QCOMPARE(f.rowIds(), QStringList { kIdA });
    QVERIFY(!f.readFile("etc/service.conf").contains(kIdB.toUtf8()));
    QTRY_VERIFY(!isAlive(b));
    // The other service survives both its own rename and the removal of B.
    QVERIFY(isAlive(f.pidOf("a")));
}

void TestServiceList::deleteAsksThenStopsAndRemoves()
{
    WindowFixture& f = *m_fixture;
    f.writeServices({ WindowFixture::service(kIdA, "A", f.sleeperArgs("a"), true),
                      WindowFixture::service(kIdB, "B", f.sleeperArgs("b")) });
    f.open();
    QTRY_VERIFY(isAlive(f.pidOf("a")));
    const pid_t pid = f.pidOf("a");
    // The bytes before the question, to show that a refusal does not even rewrite the file.
    const QByteArray before = f.readFile("etc/service.conf");

    ModalAnswers answers;
    answers.nextBox(QMessageBox::No);
    f.row(0)->findChild<QPushButton*>(QStringLiteral("btnDelete"))->click();
    QCOMPARE(answers.shown(), QStringList { QStringLiteral("提示|确实要删除“A”吗?") });
    QCOMPARE(f.rowIds(), (QStringList { kIdA, kIdB }));
    QCOMPARE(f.readFile("etc/service.conf"), before);
    QVERIFY(isAlive(pid));

    answers.nextBox(QMessageBox::Yes);
    f.row(0)->findChild<QPushButton*>(QStringLiteral("btnDelete"))->click();
    // The row goes at once while the process takes its time to end, so only the latter is waited
    // for.
    QCOMPARE(f.rowIds(), QStringList { kIdB });
    QVERIFY(!f.readFile("etc/service.conf").contains(kIdA.toUtf8()));
    QTRY_VERIFY(!isAlive(pid));
}

// From the service page and from the tray menu alike.
void TestServiceList::startAllAndStopAll()
{
    WindowFixture& f = *m_fixture;
    // B and C hold on to SIGTERM: each is killed when its own stop timeout has passed.
    nlohmann::json b = WindowFixture::service(kIdB, "B", "--ignore-term " + f.sleeperArgs("b"));
    b["stopTimeout"] = 2000;
    const QString kIdC = QStringLiteral("{cccccccc-0000-4000-8000-000000000003}");
    nlohmann::json c = WindowFixture::service(kIdC, "C", "--ignore-term " + f.sleeperArgs("c"));
    // Twice the 15 s allowed for B's end below, so C must still be alive when B is gone.
    c["stopTimeout"] = 30000;
    f.writeServices({ WindowFixture::service(kIdA, "A", f.sleeperArgs("a"), true), b, c });
    Hostdesk& window = f.open();
    QTRY_VERIFY(isAlive(f.pidOf("a")) && switchOf(f.row(0))->isChecked());
    const pid_t a = f.pidOf("a");
    auto* tray = window.findChild<TrayMenu*>();
    const auto trayEntry = [&](const QString& text) {
        for (QAction* action : tray->actions()) {
            if (action->text() == text)
                return action;
        }
        // The cast gives both returns one type; a plain nullptr would not let the lambda's return
        // type be deduced.
        return static_cast<QAction*>(nullptr);
    };
    QVERIFY(trayEntry(QStringLiteral("全部启动")) && trayEntry(QStringLiteral("全部停止")));
    // Reads all switches without waiting, so the comparisons below show that they move together
    // with the click.
    const auto switches = [&] {
        QList<bool> on;
        for (int i = 0; i < f.services()->count(); ++i)
            on << switchOf(f.row(i))->isChecked();
        return on;
    };

    // Drops the record of A's automatic start, so that only the starts of the button are counted.
    g_starts.clear();
    window.findChild<QPushButton*>(QStringLiteral("btnStartAll"))->click();
    QCOMPARE(switches(), (QList<bool> { true, true, true }));
    // The one that ran is left alone.
    QCOMPARE(g_starts.size(), 2);
    QTRY_VERIFY(isAlive(f.pidOf("b")) && isAlive(f.pidOf("c")));
    // The same pid: A was not restarted by starting all.
    QCOMPARE(f.pidOf("a"), a);
    // Kept now, because the next start overwrites the pid files.
    const pid_t pidB = f.pidOf("b");
    const pid_t pidC = f.pidOf("c");

    trayEntry(QStringLiteral("全部停止"))->trigger();
    // The switches go off with the request, while the processes may still be running.
    QCOMPARE(switches(), (QList<bool> { false, false, false }));
    QTRY_VERIFY(!isAlive(a));
    // Asked together: each waits out its own timeout, B's short one does not wait for C's.
    QTRY_COMPARE(labelOf(f.row(2), "stateLabel"), QStringLiteral("正在停止"));
    QTRY_VERIFY_WITH_TIMEOUT(!isAlive(pidB), 15000);
    QVERIFY(isAlive(pidC));
    QCOMPARE(labelOf(f.row(2), "stateLabel"), QStringLiteral("正在停止"));
    // Not waited for here.
    ::kill(pidC, SIGKILL);
    // The signal from the test spares the 30 s of C's own timeout; the row has to follow an end it
    // was already waiting for.
    QTRY_COMPARE(labelOf(f.row(2), "stateLabel"), QStringLiteral("已停止"));

    trayEntry(QStringLiteral("全部启动"))->trigger();
    QCOMPARE(switches(), (QList<bool> { true, true, true }));
    // The new pids have to differ from the old ones, or a stale pid file could pass for a fresh
    // start.
    QTRY_VERIFY(f.pidOf("a") != a && isAlive(f.pidOf("a")) && f.pidOf("b") != pidB && isAlive(f.pidOf("b"))
                && f.pidOf("c") != pidC && isAlive(f.pidOf("c")));
    window.findChild<QPushButton*>(QStringLiteral("btnStopAll"))->click();
    QCOMPARE(switches(), (QList<bool> { false, false, false }));
    QTRY_VERIFY(!isAlive(f.pidOf("a")));
    QTRY_COMPARE(labelOf(f.row(2), "stateLabel"), QStringLiteral("正在停止"));
    ::kill(f.pidOf("c"), SIGKILL);
    // B is not killed here and takes its 2 s timeout, so the wait is longer than usual.
    for (int i = 0; i < 3; ++i)
        QTRY_COMPARE_WITH_TIMEOUT(labelOf(f.row(i), "stateLabel"), QStringLiteral("已停止"), 15000);
}

// From the 文件 menu and from the tray menu alike.
void TestServiceList::reloadConfigFollowsTheFile()
{
    WindowFixture& f = *m_fixture;
    const QString kIdC = QStringLiteral("{cccccccc-0000-4000-8000-000000000003}");
    const QString kIdD = QStringLiteral("{dddddddd-0000-4000-8000-000000000004}");
    f.writeServices({ WindowFixture::service(kIdA, "A", f.sleeperArgs("a"), true),
                      WindowFixture::service(kIdB, "B", f.sleeperArgs("b"), true),
                      WindowFixture::service(kIdC, "C", f.sleeperArgs("c")) });
    Hostdesk& window = f.open();
    QTRY_VERIFY(isAlive(f.pidOf("a")) && isAlive(f.pidOf("b")));
    QTRY_VERIFY(switchOf(f.row(1))->isChecked());
    const pid_t a = f.pidOf("a");
    const pid_t b = f.pidOf("b");
    // Keeps only the lines about reloading, so output of the services does not disturb the counts.
    const auto logLines = [&] {
        QStringList texts;
        for (int i = 0; i < f.log()->count(); ++i)
            texts << f.logText(i);
        return texts.filter(QStringLiteral("[Tendwell] 重新加载配置"));
    };
    auto* tray = window.findChild<TrayMenu*>();
    // Found before the first reload and used after it, so the entry must outlast a reload.
    QAction* trayReload = nullptr;
    for (QAction* action : tray->actions()) {
        if (action->text() == QStringLiteral("重新加载配置"))
            trayReload = action;
    }
    QVERIFY(trayReload);

    // A goes, B is renamed and given other arguments, D comes between B and C and starts by itself.
    nlohmann::json renamed = WindowFixture::service(kIdB, "B2", "--out changed\\n " + f.sleeperArgs("b"), true);
    // C is not changed, only pushed down by the new service, so it must not appear in the summary.
    f.writeServices({ renamed, WindowFixture::service(kIdD, "D", f.sleeperArgs("d"), true),
                      WindowFixture::service(kIdC, "C", f.sleeperArgs("c")) });
    window.findChild<QAction*>(QStringLiteral("actionReloadConfig"))->trigger();
    // The rows match the file as soon as the action returns; only the processes follow later.
    QCOMPARE(f.rowIds(), (QStringList { kIdB, kIdD, kIdC }));
    QCOMPARE(nameOf(f.row(0)), QStringLiteral("B2"));
    QCOMPARE(logLines(),
             QStringList { QStringLiteral("[Tendwell] 重新加载配置：新增 1 个服务（D），删除 1 个服务（A），"
                                          "修改 1 个服务（B2，下次启动时生效）") });
    QTRY_VERIFY(!isAlive(a));
    QTRY_VERIFY(isAlive(f.pidOf("d")));
    QTRY_VERIFY(switchOf(f.row(1))->isChecked());
    // The change waits for B's next start.
    QVERIFY(isAlive(b));
    // B2 still runs with its old arguments, so its switch stays on across the rename.
    QVERIFY(switchOf(f.row(0))->isChecked());
    auto* filter = window.findChild<QComboBox*>(QStringLiteral("comboLogService"));
    // The filter of the log page is rebuilt too: one entry before the services, then B2, D and C.
    QCOMPARE(filter->count(), 4);
    QCOMPARE(filter->itemText(1), QStringLiteral("B2"));
    QCOMPARE(filter->itemData(2).toString(), kIdD);

    // A file that cannot be read changes nothing, and says so.
    f.writeFile("etc/service.conf", "{\"service\": [");
    trayReload->trigger();
    QCOMPARE(f.rowIds(), (QStringList { kIdB, kIdD, kIdC }));
    QCOMPARE(logLines().size(), 2);
    QVERIFY2(logLines().last().startsWith(QStringLiteral("[Tendwell] 重新加载配置失败：无法读取 ")),
             qPrintable(logLines().last()));
    // No service may be stopped because its entry could not be read.
    QVERIFY(isAlive(b) && isAlive(f.pidOf("d")));

    // Moved by hand: the rows follow, each switch where it was; nothing else changed.
    f.writeServices({ WindowFixture::service(kIdC, "C", f.sleeperArgs("c")), renamed,
                      WindowFixture::service(kIdD, "D", f.sleeperArgs("d"), true) });
    trayReload->trigger();
    QCOMPARE(f.rowIds(), (QStringList { kIdC, kIdB, kIdD }));
    // A new order alone does not count as a change, though the rows have been moved.
    QCOMPARE(logLines().last(), QStringLiteral("[Tendwell] 重新加载配置：没有变化"));
    // C was never started, so its switch is still off in its new place; the two running services
    // keep theirs on.
    QVERIFY(!switchOf(f.row(0))->isChecked());
    QVERIFY(switchOf(f.row(1))->isChecked() && switchOf(f.row(2))->isChecked());
    QCOMPARE(labelOf(f.row(1), "stateLabel"), QStringLiteral("运行中"));
    // The rebuilt rows still drive their services.
    QTest::mousePress(switchOf(f.row(1)), Qt::LeftButton);
    // Ends when its switch is pressed, although B's row has been through two changes of the list
    // since it started.
    QTRY_VERIFY(!isAlive(b));
}

void TestServiceList::unaskedEndsAlertInTheTray()
{
    WindowFixture& f = *m_fixture;
    // Ends three times, 1.5 s apart, then gives up; A runs until it is switched off.
    nlohmann::json looping = WindowFixture::service(kIdB, "B", "--out l1\\nl2\\nl3\\nl4\\n --exit 3", false, true);
    // Four lines are printed but only the last three belong in a balloon, so l1 must not show up
    // below.
    looping["restartDelay"] = 1500;
    looping["giveUpAfter"] = 3;
    f.writeServices({ WindowFixture::service(kIdA, "A", f.sleeperArgs("a"), true), looping });
    Hostdesk& window = f.open();
    auto* alerts = window.findChild<ExitAlerts*>();
    QVERIFY(alerts);
    // Each balloon as soon as its first end has been seen.
    alerts->setGatherInterval(0);
    // Watching starts before any service is stopped or fails, so A's requested stop would be
    // counted if it raised an alert.
    QSignalSpy balloons(alerts, &ExitAlerts::alert);
    QTRY_VERIFY(isAlive(f.pidOf("a")) && switchOf(f.row(0))->isChecked());

    // Asked to end: nothing to tell.
    QTest::mousePress(switchOf(f.row(0)), Qt::LeftButton);
    QTRY_COMPARE(labelOf(f.row(0), "stateLabel"), QStringLiteral("已停止"));

    QTest::mousePress(switchOf(f.row(1)), Qt::LeftButton);
    // Three ends with two pauses of 1.5 s between them take over 3 s, more on a busy machine.
    QTRY_COMPARE_WITH_TIMEOUT(labelOf(f.row(1), "stateLabel"), QStringLiteral("已放弃"), 20000);
    // Two balloons for three ends: the first end and the giving up. The end in between adds none,
    // and neither does A's stop.
    QTRY_COMPARE(balloons.count(), 2);
    QCOMPARE(balloons.at(0).at(0).toString(), QStringLiteral("服务意外退出：B"));
    // Only the start and the end are compared, since the number of seconds in between depends on
    // when the text was made.
    const QString first = balloons.at(0).at(1).toString();
    QVERIFY2(first.startsWith(QStringLiteral("退出代码 3，"))
                 && first.endsWith(QStringLiteral(" 秒后重启\nl2\nl3\nl4")),
             qPrintable(first));
    QCOMPARE(balloons.at(1).at(0).toString(), QStringLiteral("服务已放弃重启：B"));
    QCOMPARE(balloons.at(1).at(1).toString(), QStringLiteral("退出代码 3，已放弃重启\nl2\nl3\nl4"));
    QVERIFY(balloons.at(1).at(2).toBool());
    // Time for a surplus balloon to arrive before the count is checked once more.
    QTest::qWait(100);
    QCOMPARE(balloons.count(), 2);
}

void TestServiceList::aProgramNotFoundIsToldOnceInWords()
{
    WindowFixture& f = *m_fixture;
    nlohmann::json missing = WindowFixture::service(kIdB, "B", "", false, true);
    missing["bin"] = "no-such-program";
    // A short pause, so that three restarts pass quickly.
    missing["restartDelay"] = 200;
    f.writeServices({ missing });
    Hostdesk& window = f.open();
    auto* alerts = window.findChild<ExitAlerts*>();
    QVERIFY(alerts);
    alerts->setGatherInterval(0);
    QSignalSpy balloons(alerts, &ExitAlerts::alert);

    QTest::mousePress(switchOf(f.row(0)), Qt::LeftButton);
    // Retried all the same, and said once.
    QTRY_VERIFY_WITH_TIMEOUT(labelOf(f.row(0), "restartsLabel") == QStringLiteral("3"), 10000);
    QVERIFY2(labelOf(f.row(0), "stateLabel").startsWith(QStringLiteral("启动失败：找不到程序")),
             qPrintable(labelOf(f.row(0), "stateLabel")));
    // Three restarts mean at least four attempts by now, yet the failure has been told only once.
    QCOMPARE(balloons.count(), 1);
    QCOMPARE(balloons.at(0).at(0).toString(), QStringLiteral("服务未能启动：B"));
    QVERIFY2(balloons.at(0).at(1).toString().startsWith(QStringLiteral("启动失败：找不到程序，")),
             qPrintable(balloons.at(0).at(1).toString()));
    // There is no limit on the attempts here, so the service is still wanted and keeps trying.
    QVERIFY(switchOf(f.row(0))->isChecked());
    // Ends the retries and shows that a service that never ran can still be switched off.
    QTest::mousePress(switchOf(f.row(0)), Qt::LeftButton);
    QTRY_COMPARE(labelOf(f.row(0), "stateLabel"), QStringLiteral("已停止"));
}

// The column logged tells whether a complaint about the setting is expected in the messages.
void TestServiceList::notifyOnExitTurnsAlertsOff_data()
{
    QTest::addColumn<QByteArray>("commConf");
    QTest::addColumn<bool>("alerts");
    QTest::addColumn<bool>("logged");

    QTest::newRow("no comm.conf") << QByteArray() << true << false;
    QTest::newRow("true") << QByteArray(R"({"notifyOnExit": true})") << true << false;
    QTest::newRow("false") << QByteArray(R"({"notifyOnExit": false})") << false << false;
    // A value of the wrong type leaves the alerts on and is mentioned in the log.
    QTest::newRow("not true or false") << QByteArray(R"({"notifyOnExit": "no"})") << true << true;
}

void TestServiceList::notifyOnExitTurnsAlertsOff()
{
    QFETCH(QByteArray, commConf);
    QFETCH(bool, alerts);
    QFETCH(bool, logged);

    WindowFixture& f = *m_fixture;
    f.writeServices({});
    if (!commConf.isEmpty())
        f.writeFile("etc/comm.conf", commConf);
    // Cleared right before opening, because init leaves this list alone and the setting is read
    // while the window opens.
    g_messages.clear();
    Hostdesk& window = f.open();
    // With alerts turned off the object is not created at all, so there is nothing that could
    // raise one.
    QCOMPARE(window.findChild<ExitAlerts*>() != nullptr, alerts);
    QCOMPARE(g_messages.filter(QStringLiteral("notifyOnExit\" must be true or false")).size(), logged ? 1 : 0);
}

void TestServiceList::failedWritesAreReportedOncePerChange()
{
    WindowFixture& f = *m_fixture;
    f.writeServices({ WindowFixture::service(kIdA, "A", f.sleeperArgs("a")) });
    f.open();
    // Broken after loading: the file must be neither rewritten nor silently left behind.
    f.writeFile("etc/service.conf", "{ broken");

    ModalAnswers answers;
    answers.next([](QWidget* dialog) {
        dialog->findChild<QLineEdit*>(QStringLiteral("editAppName"))->setText(QStringLiteral("B"));
        dialog->findChild<QPushButton*>(QStringLiteral("btnConfirm"))->click();
    });
    // Answers are used in the order they are queued: the editor comes first, then the box about
    // the failed save.
    answers.nextBox(QMessageBox::Ok);
    f.row(0)->findChild<QPushButton*>(QStringLiteral("btnEdit"))->click();
    QTRY_VERIFY(answers.idle());
    // The editor is a dialog of its own and leaves no entry; only message boxes are listed.
    QCOMPARE(answers.shown(), QStringList { QStringLiteral("提示|配置文件保存失败") });
    QCOMPARE(nameOf(f.row(0)), QStringLiteral("B")); // applied for this run all the same

    // The question comes first again, and the failed save is told after it.
    answers.nextBox(QMessageBox::Yes);
    answers.nextBox(QMessageBox::Ok);
    f.row(0)->findChild<QPushButton*>(QStringLiteral("btnDelete"))->click();
    QTRY_VERIFY(answers.idle());
    // The list keeps growing: one box from the edit, then the question and the failure of the
    // deletion.
    QCOMPARE(answers.shown().size(), 3);
    QCOMPARE(answers.shown().last(), QStringLiteral("提示|配置文件保存失败"));
    // The row is gone for this run, just as the rename was applied, although neither reached the
    // file.
    QCOMPARE(f.services()->count(), 0);
    QCOMPARE(f.readFile("etc/service.conf"), QByteArray("{ broken"));
}

void TestServiceList::floodLeavesTheNewestLinesOnThePage()
{
    WindowFixture& f = *m_fixture;
    f.writeServices({ WindowFixture::service(kIdA, "Svc", QStringLiteral("--flood 100000")) });
    f.open();
    QTest::mousePress(switchOf(f.row(0)), Qt::LeftButton);
    // The switch goes off when the program has ended; writing 100000 lines may take a while, hence
    // the minute.
    QTRY_VERIFY_WITH_TIMEOUT(!switchOf(f.row(0))->isChecked(), 60000);
    // The end may be shown on the switch before the last lines reach the page, so the closing line
    // is waited for.
    QTRY_VERIFY(f.log()->count() > 0 && f.logText(f.log()->count() - 1).startsWith(QStringLiteral("[Svc] 程序退出")));
    // Exactly the last 2049 lines, in order, as if each had been appended alone.
    QListWidget* log = f.log();
    // 2048 lines of output and the closing line about the exit.
    QCOMPARE(log->count(), 2049);
    for (int i = 0; i < 2048; ++i)
        QCOMPARE(f.logText(i), QStringLiteral("[Svc] line %1").arg(100000 - 2047 + i));
}

void TestServiceList::exitStopsEveryServiceAndQuitsWithZero()
{
    WindowFixture& f = *m_fixture;
    // B is set to be restarted after an end, so leaving the program must also keep it from coming
    // back.
    f.writeServices({ WindowFixture::service(kIdA, "A", f.sleeperArgs("a"), true),
                      WindowFixture::service(kIdB, "B", f.sleeperArgs("b"), true, true) });
    Hostdesk& window = f.open();
    QTRY_VERIFY(isAlive(f.pidOf("a")) && isAlive(f.pidOf("b")));
    const pid_t a = f.pidOf("a");
    const pid_t b = f.pidOf("b");

    ModalAnswers answers;
    answers.nextBox(QMessageBox::No);
    // Called directly, as a refusal returns here without quitting anything.
    window.exitApp();
    QVERIFY(isAlive(a) && isAlive(b));

    answers.nextBox(QMessageBox::Yes);
    // Run from inside the event loop: a quit requested before exec() starts would have no effect
    // and the loop would never end.
    QTimer::singleShot(0, &window, &Hostdesk::exitApp);
    // The value is the program's exit code, 0 for an orderly end.
    QCOMPARE(QApplication::exec(), 0);
    QCOMPARE(answers.shown(), (QStringList { "退出程序|确认停止服务并退出程序?", "退出程序|确认停止服务并退出程序?" }));
    // As main ends once the loop has: the window, then the core, which waits for its services' ends.
    f.window.reset();
    // Destroying the core waits for the children, so the checks below need no waiting of their
    // own.
    f.core.reset();
    QVERIFY(!isAlive(a));
    QVERIFY(!isAlive(b));
}

// The services belong to the core: the window's end leaves them running, the core's end leaves no child.
void TestServiceList::endingTheCoreAfterTheWindowLeavesNoChild()
{
    WindowFixture& f = *m_fixture;
    // B writes without pause, so the window and the core are taken down while output is still
    // coming in.
    f.writeServices({ WindowFixture::service(kIdA, "A", f.sleeperArgs("a"), true, true),
                      WindowFixture::service(kIdB, "B", QStringLiteral("--flood 10000000"), true, true) });
    f.open();
    QTRY_VERIFY(isAlive(f.pidOf("a")));
    const pid_t a = f.pidOf("a");
    // Makes sure that the flood has really reached the page before the window goes.
    QTRY_VERIFY(f.log()->count() > 100);
    f.window.reset();
    QVERIFY(isAlive(a));
    // Asked of the supervisor, since there is no row left to read the state from.
    QCOMPARE(f.core->supervisor().status(kIdA).state, ServiceStatus::State::Running);
    f.core.reset();
    // Checked at once: the child has to be gone when the core's destructor returns.
    QVERIFY(!isAlive(a));
}

void TestServiceList::trayActivationShowsTheWindow()
{
    WindowFixture& f = *m_fixture;
    f.writeServices({});
    Hostdesk& window = f.open();
    window.hide();
    // A single click is ignored; only the double click brings the window back.
    window.onActivated(QSystemTrayIcon::Trigger);
    QVERIFY(!window.isVisible());
    window.onActivated(QSystemTrayIcon::DoubleClick);
    QVERIFY(window.isVisible());

    // A minimized window can still count as visible, so its state is checked apart from its
    // visibility.
    window.showMinimized();
    window.showWindow();
    QVERIFY(!(window.windowState() & Qt::WindowMinimized));
    QVERIFY(window.isVisible());
}

void TestServiceList::autorunBoxFollowsTheEntryWithoutWriting()
{
    WindowFixture& f = *m_fixture;
    f.writeServices({});
    // Points the autostart directory into the fixture before the window opens, so the test neither
    // sees nor changes the entry of the user who runs it.
    qputenv("XDG_CONFIG_HOME", f.path("config").toUtf8());
    const QString entry = f.path("config/autostart/Tendwell.desktop");

    f.open();
    auto* box = f.window->findChild<QCheckBox*>(QStringLiteral("checkbox_autorun"));
    QVERIFY(!box->isChecked());
    // Not even the directory has been made: opening the window only looks.
    QVERIFY(!QFileInfo::exists(f.path("config")));

    // Registered by another copy: shown as registered, and left as it is until clicked.
    QDir().mkpath(f.path("config/autostart"));
    const QByteArray foreign = "[Desktop Entry]\nType=Application\nExec=\"/opt/elsewhere/tendwell\"\n";
    // The program's own file name but a foreign path in Exec, so the box has to go by the entry
    // and not by whose path it holds.
    f.writeFile("config/autostart/Tendwell.desktop", foreign);
    f.open();
    // Looked up again, because opening a second time builds a new window and the old pointer no
    // longer belongs to it.
    box = f.window->findChild<QCheckBox*>(QStringLiteral("checkbox_autorun"));
    QVERIFY(box->isChecked());
    QCOMPARE(f.readFile("config/autostart/Tendwell.desktop"), foreign);

    ModalAnswers answers;
    box->click();
    // The first click unticks the box and removes the entry, even though another copy wrote it.
    QVERIFY(!QFileInfo::exists(entry));
    box->click();
    // Ticked again, the entry is written anew and names the program now running, not the foreign
    // path.
    QVERIFY(f.readFile("config/autostart/Tendwell.desktop").contains(QCoreApplication::applicationFilePath().toUtf8()));
    // Nothing was queued, and no message box may have come up for either click.
    QVERIFY(answers.shown().isEmpty());
    // Unset again, so that the path into this fixture's directory does not outlive the test.
    qunsetenv("XDG_CONFIG_HOME");
}

QTEST_MAIN(TestServiceList)
#include "tst_servicelist.moc"
