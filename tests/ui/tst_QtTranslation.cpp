/*
 * Checks that standard buttons take their Chinese labels from Qt's own translation once
 * installQtTranslation() has run. The translation is installed once, before the table rows, and
 * each row then reads its label from both a message box and a dialog button box.
 */
#include "QtTranslation.h"

#include <QDialogButtonBox>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

class TestQtTranslation final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void standardButtonsAreChinese_data();
    void standardButtonsAreChinese();
};

// Fails rather than skips: ./dev installs Qt's translations with the other packages.
void TestQtTranslation::initTestCase()
{
    // A failure in initTestCase() makes QtTest skip the rows, which would otherwise fail one by
    // one for the same reason.
    QVERIFY2(
        installQtTranslation(*QCoreApplication::instance()),
        qPrintable(QStringLiteral("no qtbase_zh_CN in ") + QLibraryInfo::location(QLibraryInfo::TranslationsPath)));
}

void TestQtTranslation::standardButtonsAreChinese_data()
{
    // Held as int because QMessageBox and QDialogButtonBox have separate enums that share their
    // values.
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("text");

    QTest::newRow("Yes") << int(QMessageBox::Yes) << QStringLiteral("是(&Y)");
    QTest::newRow("No") << int(QMessageBox::No) << QStringLiteral("否(&N)");
    QTest::newRow("OK") << int(QMessageBox::Ok) << QStringLiteral("确定");
    QTest::newRow("Cancel") << int(QMessageBox::Cancel) << QStringLiteral("取消");
    QTest::newRow("Open") << int(QMessageBox::Open) << QStringLiteral("打开");
}

void TestQtTranslation::standardButtonsAreChinese()
{
    QFETCH(int, button);
    QFETCH(QString, text);

    QMessageBox box;
    box.setStandardButtons(QMessageBox::StandardButton(button));
    // button() returns null for a button that was not set, so the same value is set first.
    QCOMPARE(box.button(QMessageBox::StandardButton(button))->text(), text);
    const QDialogButtonBox buttons { QDialogButtonBox::StandardButton(button) };
    QCOMPARE(buttons.button(QDialogButtonBox::StandardButton(button))->text(), text);
}

QTEST_MAIN(TestQtTranslation)
#include "tst_QtTranslation.moc"
