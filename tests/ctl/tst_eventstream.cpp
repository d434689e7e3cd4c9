// Server-sent events cut anywhere by the network, and the join of the last lines with the stream opened before them.
#include "EventStreamParser.h"
#include "LogJoin.h"

#include "CtlTestSupport.h"

class TestEventStream : public QObject
{
    Q_OBJECT

private slots:
    void events_data();
    void events();
    void oversizedEvent();
    void join_data();
    void join();
    void times_data();
    void times();
};

namespace
{

QStringList describe(const std::vector<EventStreamParser::Event>& events)
{
    QStringList result;
    for (const EventStreamParser::Event& event : events)
        result << QString::fromStdString(event.type.empty() ? event.data : event.type + "|" + event.data);
    return result;
}

// Lines as "time text" with the time the first 23 characters.
std::vector<LogJoin::Line> linesOf(const QStringList& texts)
{
    std::vector<LogJoin::Line> lines;
    for (const QString& text : texts)
        lines.push_back({ text.left(23).toStdString(), text.mid(24).toStdString() });
    return lines;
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
    QTest::newRow("message is the default type") << QByteArray("event: message\ndata: 1\n\n") << QStringList { "1" };
    QTest::newRow("an event with no data is none") << QByteArray("event: x\n\ndata: 1\n\n") << QStringList { "1" };
    QTest::newRow("an empty data line is an empty event") << QByteArray("data\n\n") << QStringList { "" };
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
        EventStreamParser parser;
        std::vector<EventStreamParser::Event> seen = parser.feed(std::string_view(bytes).substr(0, cut));
        for (EventStreamParser::Event& event : parser.feed(std::string_view(bytes).substr(cut)))
            seen.push_back(std::move(event));
        QCOMPARE(describe(seen), events);
    }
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
        for (std::size_t fed = 0; fed <= EventStreamParser::kMaxBytes; fed += piece.size())
            parser.feed(piece);
    });
    QCOMPARE(failure.exitCode(), kExitFailed);
}

void TestEventStream::join_data()
{
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("streamed");
    QTest::addColumn<QStringList>("printed");

    QTest::newRow("nothing shown: all new")
        << QStringList {} << QStringList { "2026-12-31 14:00:00.000 a", "2026-12-31 14:00:00.000 b" }
        << QStringList { "2026-12-31 14:00:00.000 a", "2026-12-31 14:00:00.000 b" };
    QTest::newRow("no overlap") << QStringList { "2026-12-31 14:00:00.000 a" }
                                << QStringList { "2026-12-31 14:00:01.000 b" }
                                << QStringList { "2026-12-31 14:00:01.000 b" };
    QTest::newRow("older lines were shown")
        << QStringList { "2026-12-31 14:00:00.000 a", "2026-12-31 14:00:01.000 b", "2026-12-31 14:00:02.000 c" }
        << QStringList { "2026-12-31 14:00:01.000 b", "2026-12-31 14:00:02.000 c", "2026-12-31 14:00:03.000 d" }
        << QStringList { "2026-12-31 14:00:03.000 d" };
    QTest::newRow("same millisecond, repeats then new")
        << QStringList { "2026-12-31 14:00:00.000 a", "2026-12-31 14:00:00.000 b" }
        << QStringList { "2026-12-31 14:00:00.000 a", "2026-12-31 14:00:00.000 b", "2026-12-31 14:00:00.000 c" }
        << QStringList { "2026-12-31 14:00:00.000 c" };
    QTest::newRow("same millisecond, the stream opened after its first line")
        << QStringList { "2026-12-31 14:00:00.000 a", "2026-12-31 14:00:00.000 b", "2026-12-31 14:00:00.000 c" }
        << QStringList { "2026-12-31 14:00:00.000 b", "2026-12-31 14:00:00.000 c", "2026-12-31 14:00:00.000 d" }
        << QStringList { "2026-12-31 14:00:00.000 d" };
    QTest::newRow("same millisecond, the stream opened after them all")
        << QStringList { "2026-12-31 14:00:00.000 a" }
        << QStringList { "2026-12-31 14:00:00.000 z", "2026-12-31 14:00:00.000 a" }
        << QStringList { "2026-12-31 14:00:00.000 z", "2026-12-31 14:00:00.000 a" };
    QTest::newRow("a new line ends the join: an old time after it is printed")
        << QStringList { "2026-12-31 14:00:05.000 a" }
        << QStringList { "2026-12-31 14:00:06.000 b", "2026-12-31 14:00:01.000 clock set back" }
        << QStringList { "2026-12-31 14:00:06.000 b", "2026-12-31 14:00:01.000 clock set back" };
    QTest::newRow("the stream stamps a line a millisecond after the file")
        << QStringList { "2026-12-31 14:00:00.100 tick 1", "2026-12-31 14:00:00.200 tick 2" }
        << QStringList { "2026-12-31 14:00:00.201 tick 2", "2026-12-31 14:00:00.300 tick 3" }
        << QStringList { "2026-12-31 14:00:00.300 tick 3" };
    QTest::newRow("a stamp apart across midnight and the year")
        << QStringList { "2026-12-31 23:59:59.999 last" } << QStringList { "2027-01-01 00:00:00.001 last" }
        << QStringList {};
    QTest::newRow("the same text 100 ms later is a new line")
        << QStringList { "2026-12-31 14:00:00.000 ping" } << QStringList { "2026-12-31 14:00:00.100 ping" }
        << QStringList { "2026-12-31 14:00:00.100 ping" };
    QTest::newRow("of equal texts the closest in time is the repeat")
        << QStringList { "2026-12-31 14:00:00.000 x", "2026-12-31 14:00:00.030 x", "2026-12-31 14:00:00.060 x" }
        << QStringList { "2026-12-31 14:00:00.061 x", "2026-12-31 14:00:00.090 x" }
        << QStringList { "2026-12-31 14:00:00.090 x" };
    QTest::newRow("a repeat must follow the shown lines in order")
        << QStringList { "2026-12-31 14:00:00.000 a", "2026-12-31 14:00:00.000 b" }
        << QStringList { "2026-12-31 14:00:00.000 a", "2026-12-31 14:00:00.000 c", "2026-12-31 14:00:00.000 b" }
        << QStringList { "2026-12-31 14:00:00.000 c", "2026-12-31 14:00:00.000 b" };
    QTest::newRow("times of another form match only exactly")
        << QStringList { "2026-12-31T14:00:00.000 a" } << QStringList { "2026-12-31T14:00:00.001 a" }
        << QStringList { "2026-12-31T14:00:00.001 a" };
    QTest::newRow("repeated texts counted")
        << QStringList { "2026-12-31 14:00:00.000 x", "2026-12-31 14:00:00.000 x" }
        << QStringList { "2026-12-31 14:00:00.000 x", "2026-12-31 14:00:00.000 x", "2026-12-31 14:00:00.000 x" }
        << QStringList { "2026-12-31 14:00:00.000 x" };
}

void TestEventStream::join()
{
    QFETCH(QStringList, shown);
    QFETCH(QStringList, streamed);
    LogJoin joiner(linesOf(shown));
    QStringList printed;
    for (const LogJoin::Line& line : linesOf(streamed)) {
        if (joiner.isNew(line))
            printed << QString::fromStdString(line.time + " " + line.text);
    }
    QTEST(printed, "printed");
}

void TestEventStream::times_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<qint64>("milliseconds"); // -1: not a time of the log's form

    QTest::newRow("epoch") << "1970-01-01 00:00:00.000" << qint64(0);
    QTest::newRow("a day") << "2026-12-31 14:03:07.123" << qint64(1798725787123);
    QTest::newRow("leap day") << "2000-02-29 23:59:59.999" << qint64(951868799999);
    QTest::newRow("before 1970") << "1969-12-31 23:59:59.000" << qint64(-1000);
    QTest::newRow("no milliseconds") << "2026-12-31 14:03:07" << qint64(-1);
    QTest::newRow("ISO 8601") << "2026-12-31T14:03:07.123" << qint64(-1);
    QTest::newRow("a letter for a digit") << "2026-12-31 14:03:0x.123" << qint64(-1);
    QTest::newRow("month 13") << "2026-13-01 00:00:00.000" << qint64(-1);
    QTest::newRow("day 0") << "2026-12-00 00:00:00.000" << qint64(-1);
    QTest::newRow("empty") << "" << qint64(-1);
}

void TestEventStream::times()
{
    QFETCH(QString, time);
    const std::optional<std::int64_t> milliseconds = LogJoin::milliseconds(time.toStdString());
    QTEST(milliseconds ? qint64(*milliseconds) : qint64(-1), "milliseconds");
}

QTEST_APPLESS_MAIN(TestEventStream)
#include "tst_eventstream.moc"
