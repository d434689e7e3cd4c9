#pragma once

#include <QTest>
#include <QWidget>

// A real double click arrives as press, release, double-click, release.
inline void doubleClickOn(QWidget* widget)
{
    QTest::mousePress(widget, Qt::LeftButton);
    QTest::mouseRelease(widget, Qt::LeftButton);
    QTest::mouseDClick(widget, Qt::LeftButton);
    QTest::mouseRelease(widget, Qt::LeftButton);
}
