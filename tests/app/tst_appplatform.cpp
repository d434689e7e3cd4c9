/*
 * Checks that AppPlatform::missingDisplay() gives an empty reason when one of three environment
 * variables is set, and elsewhere than on Windows a text starting with "no display" when none is.
 * Each data row lists the variables to set; a scoped object makes the process environment match
 * the row before the call and restores it afterwards.
 */
#include "AppPlatform.h"

#include <QtTest>

namespace
{

const char* const kDisplayVariables[] = { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" };

// Sets the display variables for one case and puts the machine's own back afterwards.
class DisplayVariables final
{
public:
    explicit DisplayVariables(const QStringList& set)
    {
        for (const char* name : kDisplayVariables) {
            // Value and presence are saved apart, because qgetenv() gives an empty array both for
            // an unset variable and for one set to nothing.
            m_saved.append({ name, qgetenv(name), qEnvironmentVariableIsSet(name) });
            if (set.contains(QLatin1String(name)))
                qputenv(name, "x");
            else
                qunsetenv(name);
        }
    }
    ~DisplayVariables()
    {
        for (const Saved& saved : m_saved) {
            if (saved.wasSet)
                qputenv(saved.name, saved.value);
            else
                qunsetenv(saved.name);
        }
    }
    Q_DISABLE_COPY_MOVE(DisplayVariables)

private:
    struct Saved {
        const char* name;
        QByteArray value;
        bool wasSet;
    };
    QList<Saved> m_saved;
};

} // namespace

class TestAppPlatform : public QObject
{
    Q_OBJECT

private slots:
    void missingDisplay_data();
    void missingDisplay();
};

void TestAppPlatform::missingDisplay_data()
{
    QTest::addColumn<QStringList>("set");
    QTest::addColumn<bool>("display");

    QTest::newRow("X") << QStringList { "DISPLAY" } << true;
    QTest::newRow("Wayland") << QStringList { "WAYLAND_DISPLAY" } << true;
    QTest::newRow("a platform named") << QStringList { "QT_QPA_PLATFORM" } << true;
#ifdef Q_OS_WIN
    // The desktop is there whatever the environment says: none of these names is set on Windows.
    QTest::newRow("none") << QStringList() << true;
#else
    QTest::newRow("none") << QStringList() << false;
#endif
}

void TestAppPlatform::missingDisplay()
{
    QFETCH(QStringList, set);
    QFETCH(bool, display);

    // Must stay in scope for the call below; its destructor also runs when a failing QCOMPARE
    // returns early.
    const DisplayVariables variables(set);
    const QString reason = AppPlatform::missingDisplay();
    QCOMPARE(reason.isEmpty(), display);
    if (!display)
        QVERIFY2(reason.startsWith(QLatin1String("no display")), qPrintable(reason));
}

// This main makes a QCoreApplication, so the test itself needs no display.
QTEST_GUILESS_MAIN(TestAppPlatform)
#include "tst_appplatform.moc"
