/*
 * Checks the badge that shows a service's state: its kind, colour, text and tool tip. The first
 * table maps plain states to kinds and colours, the second adds health checks and dependencies,
 * and a separate test covers the restart countdown and the details of the last exit. Both tables
 * end by grabbing the badge and reading one pixel, so that the colour painted is checked as well
 * as the one reported.
 */
#include "Contrast.h"
#include "StateBadge.h"

#include <QImage>
#include <QtTest>

class TestStateBadge final : public QObject
{
    Q_OBJECT

private slots:
    void eachStateHasItsColour_data();
    void eachStateHasItsColour();
    void tipGivesTheReason();
    void healthAndDependencyShowOnTheBadge_data();
    void healthAndDependencyShowOnTheBadge();
};

// Needed for these enums to serve as column types in the tables and in QFETCH.
Q_DECLARE_METATYPE(ServiceStatus::State)
Q_DECLARE_METATYPE(StateBadge::Kind)

void TestStateBadge::eachStateHasItsColour_data()
{
    using State = ServiceStatus::State;
    using Kind = StateBadge::Kind;
    QTest::addColumn<State>("state");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QColor>("fill");

    // Written out here rather than taken from StateBadge::colour(), so that a change of colour
    // there makes the rows fail.
    const QColor green(0x1a, 0x7f, 0x37);
    const QColor amber(0x9a, 0x5b, 0x00);
    const QColor red(0xc0, 0x1c, 0x28);
    const QColor grey(0x63, 0x63, 0x63);
    QTest::newRow("running") << State::Running << Kind::Running << green;
    QTest::newRow("waiting to restart") << State::Waiting << Kind::Waiting << amber;
    // Shares its kind, and so its amber, with a service waiting to restart.
    QTest::newRow("stopping") << State::Stopping << Kind::Waiting << amber;
    QTest::newRow("gave up") << State::GaveUp << Kind::Failed << red;
    QTest::newRow("failed to launch") << State::Failed << Kind::Failed << red;
    QTest::newRow("stopped") << State::Stopped << Kind::Stopped << grey;
}

// The colour is the one painted, and its text reads on it.
void TestStateBadge::eachStateHasItsColour()
{
    QFETCH(ServiceStatus::State, state);
    QFETCH(StateBadge::Kind, kind);
    QFETCH(QColor, fill);

    QCOMPARE(StateBadge::kindOf(state), kind);
    QCOMPARE(StateBadge::colour(kind), fill);
    // 4.5:1 is the WCAG AA minimum contrast for text of normal size.
    QVERIFY(contrastRatio(fill, StateBadge::textColour()) >= 4.5);

    StateBadge badge;
    ServiceStatus status;
    status.state = state;
    badge.setStatus(status);
    badge.resize(96, 30);
    const QImage picture = badge.grab().toImage();
    // The pixel lies near the left edge at half the height of the 96 × 30 badge. The mask drops
    // the alpha byte, leaving red, green and blue to compare.
    QCOMPARE(picture.pixelColor(4, 15).rgb() & 0xffffff, fill.rgb() & 0xffffff);
}

void TestStateBadge::tipGivesTheReason()
{
    StateBadge badge;
    ServiceStatus status;
    status.state = ServiceStatus::State::Waiting;
    // The remainder is not cut off: 2500 ms reads as 3 seconds, not 2.
    status.restartInMs = 2500;
    badge.setStatus(status);
    QCOMPARE(badge.text(), QStringLiteral("3 秒后重启"));
    // The service has not exited yet, so there is no reason to give, even though it waits for a
    // restart.
    QCOMPARE(badge.toolTip(), QString());
    status.hasExited = true;
    status.lastExitCode = 11;
    status.lastExitCrashed = true;
    // Output that looks like markup has to come through unchanged in the tip.
    status.lastLines = QStringList { QStringLiteral("<b>x</b>") };
    badge.setStatus(status);
    QCOMPARE(badge.toolTip(), QStringLiteral("上次退出代码 11（崩溃）\n最后的输出：\n<b>x</b>"));
    QCOMPARE(badge.textFormat(), Qt::PlainText);
}

void TestStateBadge::healthAndDependencyShowOnTheBadge_data()
{
    using State = ServiceStatus::State;
    using Kind = StateBadge::Kind;
    QTest::addColumn<ServiceStatus>("status");
    QTest::addColumn<QString>("waitingForName");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tip");

    // Builds a status whose fields agree with each other: an unhealthy one has 3 failures in a row
    // and a reason, a blocked one has the id it waits for, and the others leave those fields at
    // zero or empty.
    const auto status = [](State state, bool unhealthy) {
        ServiceStatus made;
        made.state = state;
        made.unhealthy = unhealthy;
        made.healthFailuresInRow = unhealthy ? 3 : 0;
        made.healthText = unhealthy ? QStringLiteral("connection refused") : QString();
        made.waitingFor = state == State::Blocked ? QStringLiteral("{pg}") : QString();
        return made;
    };
    QTest::newRow("running, unhealthy") << status(State::Running, true) << "" << Kind::Unhealthy << "不健康"
                                        << "健康检查连续失败 3 次：connection refused";
    QTest::newRow("running, healthy") << status(State::Running, false) << "" << Kind::Running << "运行中"
                                      << "";
    // The unhealthy flag is still set, but a service being stopped shows as stopping, without the
    // health tip.
    QTest::newRow("stopping to restart an unhealthy one")
        << status(State::Stopping, true) << "" << Kind::Waiting << "正在停止"
        << "";
    QTest::newRow("waiting for a dependency, named")
        << status(State::Blocked, false) << "postgres" << Kind::Waiting << "等待 postgres"
        << "等待依赖：postgres";
    // The status still holds the id {pg}. With no name to go with it, the badge falls back to a
    // general text and does not show the id.
    QTest::newRow("waiting for a dependency, no name known")
        << status(State::Blocked, false) << "" << Kind::Waiting << "等待依赖"
        << "";
    QTest::newRow("starting until ready") << status(State::Readying, false) << "" << Kind::Waiting << "正在启动"
                                          << "";
}

// Unhealthy has a colour of its own, white text reading on it; a dependency waited for is named.
void TestStateBadge::healthAndDependencyShowOnTheBadge()
{
    QFETCH(ServiceStatus, status);
    QFETCH(QString, waitingForName);
    QFETCH(StateBadge::Kind, kind);
    QFETCH(QString, text);
    QFETCH(QString, tip);

    StateBadge badge;
    // The name is passed beside the status, which holds just the id of the dependency.
    badge.setStatus(status, waitingForName);
    QCOMPARE(badge.kind(), kind);
    QCOMPARE(badge.text(), text);
    QCOMPARE(badge.toolTip(), tip);
    const QColor fill = StateBadge::colour(kind);
    QVERIFY(contrastRatio(fill, StateBadge::textColour()) >= 4.5);
    for (StateBadge::Kind other : { StateBadge::Kind::Running, StateBadge::Kind::Waiting, StateBadge::Kind::Failed,
                                    StateBadge::Kind::Stopped }) {
        // Different states may share a kind, but an unhealthy service must not look like any of
        // these four kinds.
        if (kind == StateBadge::Kind::Unhealthy)
            QVERIFY(StateBadge::colour(other) != fill);
    }
    badge.resize(96, 30);
    QCOMPARE(badge.grab().toImage().pixelColor(4, 15).rgb() & 0xffffff, fill.rgb() & 0xffffff);
}

QTEST_MAIN(TestStateBadge)
#include "tst_StateBadge.moc"
