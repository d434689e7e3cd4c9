// Server-sent events cut anywhere by the network, and the join of the last lines with the stream opened before them.
#include "EventStreamParser.h"
#include "LogJoin.h"

#include "CtlTestSupport.h"

// Feeds literal event streams to EventStreamParser and numbered lines to LogJoin, and compares
// what comes out with the tables of rows. Each stream runs through a new parser for every place it
// can be cut, then through one more parser a byte at a time, so a row passes only if the result
// doesn't depend on how the bytes arrived. The join rows need no parser: they hand LogJoin a
// position and lines that already carry their numbers.
class TestEventStream : public QObject
{
    Q_OBJECT

private slots:
    void events_data();
    void events();
    void oversizedEvent();
    void join_data();
    void join();
    void eventIds();
};

namespace
{

// An event without a type is shown as its data alone, one with a type as "type|data", so "drop|x"
// and "x" can't be confused. Ids are left out, and eventIds() checks them instead.
QStringList describe(const std::vector<EventStreamParser::Event>& events)
{
    QStringList result;
    for (const EventStreamParser::Event& event : events)
        result << QString::fromStdString(event.type.empty() ? event.data : event.type + "|" + event.data);
    return result;
}

} // namespace

void TestEventStream::events_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("events"); // data, or type|data

    QTest::newRow("one event") << QByteArray("data: {\"text\":\"a\"}\n\n") << QStringList { "{\"text\":\"a\"}" };
    QTest::newRow("two events") << QByteArray("data: 1\n\ndata: 2\n\n") << QStringList { "1", "2" };
    QTest::newRow("CR LF") << QByteArray("data: 1\r\n\r\ndata: 2\r\n\r\n") << QStringList { "1", "2" };
    QTest::newRow("CR alone") << QByteArray("data: 1\r\rdata: 2\r\r") << QStringList { "1", "2" };
    QTest::newRow("no blank after the colon") << QByteArray("data:1\n\n") << QStringList { "1" };
    QTest::newRow("only one blank dropped") << QByteArray("data:  1\n\n") << QStringList { " 1" };
    QTest::newRow("data lines join") << QByteArray("data: a\ndata: b\n\n") << QStringList { "a\nb" };
    QTest::newRow("comments and keep-alives")
        << QByteArray(": hello\n\ndata: 1\n: ping\n\n:\n\n") << QStringList { "1" };
    QTest::newRow("other fields ignored") << QByteArray("id: 5\nretry: 100\ndata: 1\n\n") << QStringList { "1" };
    QTest::newRow("a named event") << QByteArray("event: drop\ndata: x\n\ndata: 2\n\n")
                                   << QStringList { "drop|x", "2" };
    // The expected text is "1" and not "message|1": the parser has to report the default type as
    // an empty one, just as if no event field had come.
    QTest::newRow("message is the default type") << QByteArray("event: message\ndata: 1\n\n") << QStringList { "1" };
    QTest::newRow("an event with no data is none") << QByteArray("event: x\n\ndata: 1\n\n") << QStringList { "1" };
    // A field name without a colon counts as that field with an empty value, so this gives one
    // event with empty data, while the row above gives none for its event x.
    QTest::newRow("an empty data line is an empty event") << QByteArray("data\n\n") << QStringList { "" };
    // The second event has its line end but not the blank line that would close it, so it must not
    // come out yet.
    QTest::newRow("an unfinished event waits") << QByteArray("data: 1\n\ndata: 2\n") << QStringList { "1" };
    QTest::newRow("a byte order mark first") << QByteArray("\xEF\xBB\xBF"
                                                           "data: 1\n\n")
                                             << QStringList { "1" };
    QTest::newRow("UTF-8 in the data") << QByteArray("data: {\"text\":\"心跳 1\"}\n\n")
                                       << QStringList { "{\"text\":\"心跳 1\"}" };
    QTest::newRow("a colon in the value") << QByteArray("data: a:b\n\n") << QStringList { "a:b" };
}

void TestEventStream::events()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, events);
    const std::string bytes = stream.toStdString();
    // Whole, and cut in two at every byte: a CR LF, a UTF-8 sequence or a field name may be split.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        // The parser keeps unfinished bytes from one feed to the next, so each cut needs a new
        // one. The cuts at 0 and at the full size also cover an empty feed before and after the
        // whole stream.
        EventStreamParser parser;
        std::vector<EventStreamParser::Event> seen = parser.feed(std::string_view(bytes).substr(0, cut));
        for (EventStreamParser::Event& event : parser.feed(std::string_view(bytes).substr(cut)))
            seen.push_back(std::move(event));
        QCOMPARE(describe(seen), events);
    }
    // Here one parser lives through the whole stream. This splits what a single cut leaves partly
    // whole, such as the three bytes of the byte order mark or both line ends of a CR LF pair.
    EventStreamParser bytewise;
    std::vector<EventStreamParser::Event> seen;
    for (const char c : bytes) {
        for (EventStreamParser::Event& event : bytewise.feed(std::string_view(&c, 1)))
            seen.push_back(std::move(event));
    }
    QCOMPARE(describe(seen), events);
}

void TestEventStream::oversizedEvent()
{
    EventStreamParser parser;
    const std::string piece(1024 * 1024, 'x');
    QVERIFY(parser.feed("data: ").empty());
    const CtlFailure failure = failureOf([&] {
        // No line end is ever sent, so the parser must go on holding the line. The test with <=
        // makes the total pass the limit before the loop ends: a limit of 2 MiB would give three
        // pieces of 1 MiB.
        for (std::size_t fed = 0; fed <= EventStreamParser::kMaxBytes; fed += piece.size())
            parser.feed(piece);
    });
    QCOMPARE(failure.exitCode(), kExitFailed);
}

// What the stream sent as "number text", the log reply's position, and what is printed: repeats are told by their
// numbers alone, whatever their texts.
void TestEventStream::join_data()
{
    QTest::addColumn<qint64>("position"); // -1: the reply told none
    QTest::addColumn<QStringList>("streamed");
    QTest::addColumn<QStringList>("printed");

    QTest::newRow("the same text again and again")
        << qint64(3) << QStringList { "2 tick", "3 tick", "4 tick", "5 tick" } << QStringList { "tick", "tick" };
    QTest::newRow("empty lines") << qint64(7) << QStringList { "7 ", "8 ", "9 x" } << QStringList { "", "x" };
    QTest::newRow("a burst of equal lines after one shown")
        << qint64(10) << QStringList { "6 b", "7 b", "8 b", "9 b", "10 b", "11 b", "12 b", "13 b", "14 b", "15 b" }
        << QStringList { "b", "b", "b", "b", "b" };
    QTest::newRow("nothing in between") << qint64(4) << QStringList { "5 new" } << QStringList { "new" };
    // Number 0 stands for a line that came without one. It is below position 4, yet it must be
    // shown, as nothing proves that it is a repeat.
    QTest::newRow("lines without numbers are shown")
        << qint64(4) << QStringList { "0 a", "0 a" } << QStringList { "a", "a" };
    QTest::newRow("a reply without a position")
        << qint64(-1) << QStringList { "1 a", "2 b" } << QStringList { "a", "b" };
}

void TestEventStream::join()
{
    QFETCH(qint64, position);
    QFETCH(QStringList, streamed);
    const LogJoin joiner(position < 0 ? std::nullopt : std::optional<std::int64_t>(position));
    QStringList printed;
    for (const QString& event : streamed) {
        // The first blank ends the number and the rest is the text, which may be empty: "7 " gives
        // number 7 and text "".
        const int blank = event.indexOf(QLatin1Char(' '));
        // All lines carry the same time, so the join can't pass these rows by comparing times.
        const LogJoin::Line line { "2026-12-31 14:00:00.000", event.mid(blank + 1).toStdString(),
                                   event.left(blank).toLongLong() };
        if (joiner.isNew(line))
            printed << QString::fromStdString(line.text);
    }
    QTEST(printed, "printed");
}

// The id field sets the id of this event and of the next ones that give none.
void TestEventStream::eventIds()
{
    EventStreamParser parser;
    // The second event gives no id and keeps 7. The last one has a bare "id", a field with an
    // empty value, which clears the 9 instead of keeping it.
    const std::vector<EventStreamParser::Event> events
        = parser.feed("id: 7\ndata: a\n\ndata: b\n\nid: 9\ndata: c\n\nid\ndata: d\n\n");
    QCOMPARE(int(events.size()), 4);
    QCOMPARE(QString::fromStdString(events[0].id), QStringLiteral("7"));
    QCOMPARE(QString::fromStdString(events[1].id), QStringLiteral("7"));
    QCOMPARE(QString::fromStdString(events[2].id), QStringLiteral("9"));
    QCOMPARE(QString::fromStdString(events[3].id), QString());
}

// This main creates no application object, so the tests here can't rely on an event loop.
QTEST_APPLESS_MAIN(TestEventStream)
#include "tst_eventstream.moc"
