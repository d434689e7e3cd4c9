#include "CAppItemWidget.h"
#include "SwitchButton.h"

#include "MouseInput.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace
{

const QString kId = QStringLiteral("{6f1c2a9e-3b7d-4c55-9e0a-1d2b3c4d5e6f}");

// Records the row's four signals in the order they arrive.
class SignalLog final : public QObject
{
public:
    explicit SignalLog(CAppItemWidget* row)
    {
        connect(row, &CAppItemWidget::sigStartService, this, [this](const QString& id) { add("start", id); });
        connect(row, &CAppItemWidget::sigStopService, this, [this](const QString& id) { add("stop", id); });
        connect(row, &CAppItemWidget::sigEditService, this, [this](const QString& id) { add("edit", id); });
        connect(row, &CAppItemWidget::sigDeleteService, this, [this](const QString& id) { add("delete", id); });
    }

    QStringList events;

private:
    void add(const char* what, const QString& id) { events.append(QString::fromLatin1(what) + QLatin1Char(' ') + id); }
};

struct Row {
    CAppItemWidget widget;
    SwitchButton* switchButton = widget.findChild<SwitchButton*>();
    QLabel* nameLabel = widget.findChild<QLabel*>(QStringLiteral("nameLabel"));
    QLabel* iconLabel = widget.findChild<QLabel*>(QStringLiteral("iconLabel"));
    QPushButton* btnEdit = widget.findChild<QPushButton*>(QStringLiteral("btnEdit"));
    QPushButton* btnDelete = widget.findChild<QPushButton*>(QStringLiteral("btnDelete"));
};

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
};

void TestAppItemWidget::freshRowShowsPlaceholder()
{
    Row row;
    QVERIFY(row.switchButton && row.nameLabel && row.iconLabel && row.btnEdit && row.btnDelete);
    QCOMPARE(row.nameLabel->text(), QStringLiteral("11111111"));
    QVERIFY(row.iconLabel->pixmap(Qt::ReturnByValue).isNull());
    QVERIFY(!row.switchButton->isChecked());
    QCOMPARE(row.switchButton->size(), QSize(50, 24));
    QCOMPARE(row.btnEdit->property("class").toString(), QStringLiteral("service_item_right_button"));
    QCOMPARE(row.btnDelete->property("class").toString(), QStringLiteral("service_item_right_button"));
    QVERIFY(row.widget.serviceId().isEmpty());
}

void TestAppItemWidget::setServiceShowsNameAndPicture()
{
    Row row;
    row.widget.setService(kId, QStringLiteral("<b>网关</b>"));
    QCOMPARE(row.widget.serviceId(), kId);
    QCOMPARE(row.nameLabel->text(), QStringLiteral("<b>网关</b>"));
    QCOMPARE(row.nameLabel->textFormat(), Qt::PlainText);
    const QPixmap picture = row.iconLabel->pixmap(Qt::ReturnByValue);
    QVERIFY(!picture.isNull());
    QCOMPARE(qMax(picture.width(), picture.height()), 42);
}

void TestAppItemWidget::switchPressesCarryId_data()
{
    QTest::addColumn<int>("clicks");
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("on");

    QTest::newRow("one press") << 1 << false << QStringList { "start " + kId } << true;
    QTest::newRow("two presses") << 2 << false << QStringList { "start " + kId, "stop " + kId } << false;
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
    row.widget.switchOn();
    QTest::mouseClick(row.btnEdit, Qt::LeftButton);
    QTest::mouseClick(row.btnDelete, Qt::LeftButton);
    QTest::mouseClick(row.switchButton, Qt::LeftButton);
    QCOMPARE(log.events, (QStringList { "edit " + kId, "delete " + kId, "stop " + kId }));
}

QTEST_MAIN(TestAppItemWidget)
#include "tst_CAppItemWidget.moc"
