/*
 * Compares Utf8Text::writeUpToNul() with Qt's own UTF-8 conversion, first on chosen edge cases and
 * then on random text. Both tests run the writer through appended(), which gives it a guarded
 * buffer, and take the reference from expected().
 */
#include "Utf8Text.h"

#include "support/TextUnits.h"

#include <QRandomGenerator>
#include <QtTest>

namespace
{

QByteArray appended(const QString& text)
{
    // Guard bytes on both sides catch a write outside the room maxBytes() promises.
    const int room = int(Utf8Text::maxBytes(text.size()));
    // The room lies at indices 1 to room, with a guard at 0 and another at room + 1.
    QByteArray buffer(room + 2, '#');
    char* const end = Utf8Text::writeUpToNul(buffer.data() + 1, text);
    if (buffer.front() != '#' || buffer.back() != '#' || end > buffer.data() + 1 + room)
        return "overran";
    // end points just past the last byte written, so its distance from index 1 is the length.
    return buffer.mid(1, int(end - buffer.data() - 1));
}

// What the log must carry: the bytes Qt's own conversion gives, up to the first NUL.
QByteArray expected(const QString& text)
{
    // Without a NUL indexOf() gives -1, and left(-1) returns the whole string.
    return text.left(text.indexOf(QChar(0))).toUtf8();
}

} // namespace

class TestUtf8Text : public QObject
{
    Q_OBJECT

private slots:
    void sameAsToUtf8_data();
    void sameAsToUtf8();
    void sameAsToUtf8ForRandomText();
};

void TestUtf8Text::sameAsToUtf8_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("ASCII") << fromUnits({ 'a', 0x1, 'b', 0x7f });
    QTest::newRow("NUL ends it") << fromUnits({ 'a', 0, 'b' });
    QTest::newRow("NUL after non-ASCII") << fromUnits({ 0x4e2d, 0, 0x4e2d });
    QTest::newRow("NUL first") << fromUnits({ 0, 'b' });
    QTest::newRow("two-byte edges") << fromUnits({ 0x80, 0x7ff, 0xe9 });
    // 0xd7ff and 0xe000 are the neighbours of the surrogate range on either side.
    QTest::newRow("three-byte edges") << fromUnits({ 0x800, 0xd7ff, 0xe000, 0xfffe, 0xffff, 0x4e2d });
    QTest::newRow("pairs") << QString::fromUcs4(U"\U00010000 \U0001F600 \U0010FFFF");
    QTest::newRow("lone high then text") << fromUnits({ 0xd800, 'x' });
    QTest::newRow("lone high last") << fromUnits({ 'x', 0xdbff });
    QTest::newRow("lone low") << fromUnits({ 0xdc00, 'x' });
    // The first high surrogate is a stray; the second forms a pair with the low one.
    QTest::newRow("high, high, low") << fromUnits({ 0xd800, 0xd800, 0xdc00 });
    QTest::newRow("low, high") << fromUnits({ 0xdc00, 0xd800 });
}

void TestUtf8Text::sameAsToUtf8()
{
    QFETCH(QString, text);
    QCOMPARE(appended(text), expected(text));
}

void TestUtf8Text::sameAsToUtf8ForRandomText()
{
    // The fixed seed makes a failure repeatable.
    QRandomGenerator random(1231);
    for (int round = 0; round < 5000; ++round) {
        QString text;
        const int length = random.bounded(10);
        for (int i = 0; i < length; ++i) {
            // Surrogates, ASCII (NUL included) and anything else, so that pairs, strays and NULs all occur often.
            const int kind = random.bounded(4);
            text += QChar(ushort(kind == 0       ? 0xd800 + random.bounded(0x800)
                                     : kind == 1 ? random.bounded(0x80)
                                                 : random.bounded(0x10000)));
        }
        QCOMPARE(appended(text), expected(text));
    }
}

QTEST_GUILESS_MAIN(TestUtf8Text)
#include "tst_utf8text.moc"
