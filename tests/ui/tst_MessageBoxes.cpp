/*
 * Checks the program's two message box functions by running one per table row and looking at the
 * box it opened. ModalAnswers is given its reply first, then records what came up, and that record
 * is compared with the row.
 */
#include "MessageBoxes.h"
#include "support/ModalAnswers.h"

#include <QtTest>

#include <functional>

using BoxFunction = std::function<void(const QString&)>;
// Lets the columns below store these types in a QVariant, which QFETCH reads back.
Q_DECLARE_METATYPE(BoxFunction)
Q_DECLARE_METATYPE(QMessageBox::Icon)

class TestMessageBoxes final : public QObject
{
    Q_OBJECT

private slots:
    void boxShowsTextWithOneOkButton_data();
    void boxShowsTextWithOneOkButton();
};

void TestMessageBoxes::boxShowsTextWithOneOkButton_data()
{
    QTest::addColumn<BoxFunction>("show");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QMessageBox::Icon>("icon");

    QTest::newRow("information") << BoxFunction(&showInformationBox) << QStringLiteral("配置文件加载失败")
                                 << QStringLiteral("提示") << QMessageBox::Information;
    QTest::newRow("error") << BoxFunction(&showErrorBox) << QStringLiteral("无法写入注册表") << QStringLiteral("错误")
                           << QMessageBox::Warning;
    QTest::newRow("markup stays text") << BoxFunction(&showInformationBox) << QStringLiteral("<b>C:/a&b</b>")
                                       << QStringLiteral("提示") << QMessageBox::Information;
}

void TestMessageBoxes::boxShowsTextWithOneOkButton()
{
    QFETCH(BoxFunction, show);
    QFETCH(QString, text);
    QFETCH(QString, title);
    QFETCH(QMessageBox::Icon, icon);

    ModalAnswers answers;
    // Lined up before show(), since a modal box holds its caller until it is closed.
    answers.nextBox(QMessageBox::Ok);
    show(text);

    // A failed comparison returns from the test, so constFirst() does not run on an empty list.
    QCOMPARE(answers.boxes().size(), 1);
    const ModalAnswers::Box box = answers.boxes().constFirst();
    QCOMPARE(box.title, title);
    QCOMPARE(box.text, text);
    QCOMPARE(box.icon, icon);
    // Comparing the whole list checks the number of buttons as well as the label.
    QCOMPARE(box.buttons, QStringList { QStringLiteral("确 定") });
    QCOMPARE(box.textFormat, Qt::PlainText);
    QVERIFY(!box.hasParent);
}

QTEST_MAIN(TestMessageBoxes)
#include "tst_MessageBoxes.moc"
