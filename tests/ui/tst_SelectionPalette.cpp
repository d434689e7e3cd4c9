#include "Contrast.h"
#include "SelectionPalette.h"
#include "support/FileContent.h"

#include <QApplication>
#include <QListWidget>
#include <QtTest>

#include "Product.h"

// A selected row reads at 4.5:1 or more, focused or not, under the program's own style sheet.
class TestSelectionPalette final : public QObject
{
    Q_OBJECT

private slots:
    void selectionReads_data();
    void selectionReads();
};

void TestSelectionPalette::selectionReads_data()
{
    QTest::addColumn<int>("group");
    QTest::newRow("active") << int(QPalette::Active);
    QTest::newRow("inactive") << int(QPalette::Inactive);
}

void TestSelectionPalette::selectionReads()
{
    QFETCH(int, group);
    const auto colourGroup = QPalette::ColorGroup(group);
    qApp->setStyleSheet(QString::fromUtf8(readFile(Product::resource("style.qss"))));
    QListWidget list;
    list.setObjectName(QStringLiteral("listWidgetMenu"));
    SelectionPalette::apply(&list);
    list.addItem(QStringLiteral("服务中心"));
    list.setCurrentRow(0);
    list.resize(200, 100);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    const QPalette palette = list.palette();
    const double ratio = contrastRatio(palette.color(colourGroup, QPalette::Highlight),
                                       palette.color(colourGroup, QPalette::HighlightedText));
    QVERIFY2(ratio >= 4.5, qPrintable(QString::number(ratio)));
    // The rows' own labels are drawn in the window's text colour over the fill.
    QVERIFY(
        contrastRatio(palette.color(colourGroup, QPalette::Highlight), palette.color(colourGroup, QPalette::WindowText))
        >= 4.5);
    // The fill actually painted is the palette's, with nothing of the style sheet over it.
    if (colourGroup == QPalette::Active) {
        list.activateWindow();
        QCoreApplication::processEvents();
    }
    const QImage picture = list.viewport()->grab().toImage();
    const QRect row = list.visualItemRect(list.item(0));
    const QColor painted = picture.pixelColor(row.right() - 4, row.center().y());
    QVERIFY2(contrastRatio(painted, palette.color(colourGroup, QPalette::HighlightedText)) >= 4.5,
             qPrintable(painted.name()));
}

QTEST_MAIN(TestSelectionPalette)
#include "tst_SelectionPalette.moc"
