#include "AboutDialog.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

class TestAboutDialog : public QObject
{
    Q_OBJECT

private slots:
    void showsTheLogoAfterTheTextsAreSet();
    void okAcceptsAndCloseRejects();
};

void TestAboutDialog::showsTheLogoAfterTheTextsAreSet()
{
    AboutDialog dialog;
    auto* label = dialog.findChild<QLabel*>("label");
    const QPixmap logo = label->pixmap(Qt::ReturnByValue);
    QVERIFY(!logo.isNull());
    QCOMPARE(logo.size(), QSize(300, 80));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("关于"));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
}

void TestAboutDialog::okAcceptsAndCloseRejects()
{
    AboutDialog accepted;
    QTimer::singleShot(0, &accepted,
                       [&] { QTest::mouseClick(accepted.findChild<QPushButton*>("btnOk"), Qt::LeftButton); });
    QCOMPARE(accepted.exec(), int(QDialog::Accepted));

    AboutDialog rejected;
    QTimer::singleShot(0, &rejected, [&] { rejected.close(); });
    QCOMPARE(rejected.exec(), int(QDialog::Rejected));
}

QTEST_MAIN(TestAboutDialog)
#include "tst_aboutdialog.moc"
