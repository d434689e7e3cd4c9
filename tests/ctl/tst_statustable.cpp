// The status table: columns that line up in a terminal whatever the names hold (Chinese takes two columns, combining
// marks none), names that cannot redraw the terminal, and figures shown only where they mean something.
#include "StatusTable.h"
#include "TerminalText.h"
#include "TopScreen.h"

#include "CtlTestSupport.h"

#include <nlohmann/json.hpp>

// Checks the text that the status commands print, from the whole table down to single cells.
// Replies are given as JSON and the expected tables are written out in full, so a change of
// spacing, rounding or wording shows up as a difference. Beneath the tables lie the helpers of
// TerminalText, tested on raw bytes: one measures columns, two escape what a terminal would obey,
// and one cuts long text. The top screen is checked last, for its order and its heading lines.
class TestStatusTable : public QObject
{
    Q_OBJECT

private slots:
    void table();
    void columnsLineUp_data();
    void columnsLineUp();
    void replyShapes_data();
    void replyShapes();
    void displayWidth_data();
    void displayWidth();
    void printable_data();
    void printable();
    void printableLine_data();
    void printableLine();
    void shortened_data();
    void shortened();
    void longCellsDoNotWidenEveryRow();
    void uptime_data();
    void uptime();
    void bytes_data();
    void bytes();
    void failedSaysWhy();
    void readinessDependencyAndHealthInTheState();
    void shownStatesTakeTheirColour_data();
    void shownStatesTakeTheirColour();
    void healthLines_data();
    void healthLines();
    void colouredStates_data();
    void colouredStates();
    void topOrder_data();
    void topOrder();
};

namespace
{

const char kReply[] = R"({"services":[
  {"id":"{aaaaaaaa-0000-4000-8000-000000000001}","name":"web","state":"running","pid":4242,"uptimeMs":3723000,
   "restarts":2,"lastExitCode":null,"cpuPercent":12.345,"residentBytes":15728640,"envNames":["TOKEN"]},
  {"id":"{aaaaaaaa-0000-4000-8000-000000000002}","name":"示例服务","state":"stopped","pid":null,"uptimeMs":0,
   "restarts":0,"lastExitCode":0,"cpuPercent":0,"residentBytes":0},
  {"id":"{aaaaaaaa-0000-4000-8000-000000000003}","name":"red\u001b[31m","state":"waiting","pid":null,
   "uptimeMs":0,"restarts":7,"lastExitCode":-1,"cpuPercent":0,"residentBytes":0},
  {"id":"{aaaaaaaa-0000-4000-8000-000000000004}","name":"new","state":"gaveUp","restarts":3}
]})";

// The display columns at which the cells of a line start: after the line's start or two blanks or more.
std::vector<std::size_t> columnStarts(const std::string& line)
{
    std::vector<std::size_t> starts;
    std::size_t column = 0;
    // Starting at two lets the first character of the line open a cell, as if a gap had come
    // before it.
    std::size_t blanks = 2;
    for (std::size_t at = 0; at < line.size();) {
        std::size_t length = 1;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so they are taken together with
        // the byte before them. Measured byte by byte, a Chinese character would not come out two
        // columns wide.
        while (at + length < line.size() && (static_cast<unsigned char>(line[at + length]) & 0xC0) == 0x80)
            ++length;
        const std::string character = line.substr(at, length);
        // A single blank belongs to the cell, as in "failed (not found)", and two or more separate
        // cells. A row of this test whose name held two blanks in a row would be counted as two
        // cells.
        if (character != " " && blanks >= 2)
            starts.push_back(column);
        blanks = character == " " ? blanks + 1 : 0;
        // Positions are counted in display columns, not bytes: two Chinese characters are six
        // bytes but move the next cell by four.
        column += TerminalText::displayWidth(character);
        at += length;
    }
    return starts;
}

} // namespace

void TestStatusTable::table()
{
    const std::string table = StatusTable::format(nlohmann::json::parse(kReply));
    // The blanks look uneven in the source because they are counted in terminal columns. The name
    // column is 11 wide, as the escaped name is, so the Chinese name with its 8 columns gets 3
    // blanks of padding and 2 of gap. The uptime of 3723000 ms is 1 h 2 min 3 s and is cut to
    // 1h02m, and 15728640 bytes are 15.0M.
    const std::string expected
        = "NAME         ID                                      STATE     PID  UPTIME  RESTARTS  EXIT    CPU    MEM\n"
          "web          {aaaaaaaa-0000-4000-8000-000000000001}  running  4242   1h02m         2     -  12.3%  15.0M\n"
          "示例服务     {aaaaaaaa-0000-4000-8000-000000000002}  stopped     -       -         0     0      -      -\n"
          "red\\x1b[31m  {aaaaaaaa-0000-4000-8000-000000000003}  waiting     -       -         7    -1      -      -\n"
          "new          {aaaaaaaa-0000-4000-8000-000000000004}  gaveUp      -       -         3     -      -      -\n";
    QCOMPARE(QString::fromStdString(table), QString::fromStdString(expected));
}

void TestStatusTable::failedSaysWhy()
{
    // The reason comes from outside and is escaped like a name. A failed service without one shows
    // the bare state, with no empty brackets.
    const std::string table = StatusTable::format(nlohmann::json::parse(R"({"services":[
      {"id":"{a}","name":"gone","state":"failed","reason":"not found","pid":null,"restarts":4,"lastExitCode":255},
      {"id":"{b}","name":"odd","state":"failed","reason":"x\u001b[2J","restarts":0,"lastExitCode":255},
      {"id":"{c}","name":"old","state":"failed","restarts":0,"lastExitCode":255}]})"));
    const std::string expected = "NAME  ID   STATE               PID  UPTIME  RESTARTS  EXIT  CPU  MEM\n"
                                 "gone  {a}  failed (not found)    -       -         4   255    -    -\n"
                                 "odd   {b}  failed (x\\x1b[2J)     -       -         0   255    -    -\n"
                                 "old   {c}  failed                -       -         0   255    -    -\n";
    QCOMPARE(QString::fromStdString(table), QString::fromStdString(expected));
}

// The reply's members as Tendwell gives them: "ready" and "health" as in the file, "isReady", the health's course,
// and "waitingFor" the dependency's id.
void TestStatusTable::readinessDependencyAndHealthInTheState()
{
    // The mark "(ready)" needs both a "ready" setting and "isReady" true. So "queue", which is
    // ready but has no such setting, stays plain "running", and so does "r", which has the setting
    // but isn't ready yet. A dependency that isn't in the list is shown by its id.
    const nlohmann::json reply = nlohmann::json::parse(R"({"services":[
      {"id":"{pg}","name":"postgres","state":"running","isReady":true,"ready":{"tcp":"127.0.0.1:5432"},"pid":7},
      {"id":"{web}","name":"web","state":"waitingForDependency","waitingFor":"{pg}","isReady":false,
       "dependsOn":["{pg}"]},
      {"id":"{api}","name":"api","state":"starting","isReady":false,"ready":{"http":"http://127.0.0.1/"},"pid":8},
      {"id":"{cache}","name":"cache","state":"running","isReady":true,"pid":9,
       "health":{"tcp":"127.0.0.1:6379","last":{"at":"2027-01-03T10:00:00.000Z","ok":false,"text":"refused"},
                 "failuresInRow":3,"unhealthy":true}},
      {"id":"{q}","name":"queue","state":"running","isReady":true,"pid":10,
       "health":{"tcp":"127.0.0.1:5672","last":null,"failuresInRow":0,"unhealthy":false}},
      {"id":"{r}","name":"r","state":"running","isReady":false,"ready":{"delayMs":5}},
      {"id":"{x}","name":"orphan","state":"waitingForDependency","waitingFor":"{gone}"},
      {"id":"{y}","name":"y","state":"waitingForDependency","waitingFor":"{long}"},
      {"id":"{long}","name":"a-dependency-with-a-very-long-name","state":"starting"}]})");
    // The dependency's name is cut short, so that the state column stays narrow whatever it is.
    const std::string expected
        = "NAME                                STATE                         PID  UPTIME  RESTARTS  EXIT  CPU  MEM\n"
          "postgres                            running (ready)                 7       -         -     -    -    -\n"
          "web                                 waiting for postgres            -       -         -     -    -    -\n"
          "api                                 starting                        8       -         -     -    -    -\n"
          "cache                               running (unhealthy)             9       -         -     -    -    -\n"
          "queue                               running                        10       -         -     -    -    -\n"
          "r                                   running                         -       -         -     -    -    -\n"
          "orphan                              waiting for {gone}              -       -         -     -    -    -\n"
          "y                                   waiting for a-dependency-wi…    -       -         -     -    -    -\n"
          "a-dependency-with-a-very-long-name  starting                        -       -         -     -    -    -\n";
    // The second argument turns colours on and the third keeps the ID column. The longest state
    // here is "waiting for " and a name cut to 16 columns, the mark included, while the same name
    // is whole in its own row.
    QCOMPARE(QString::fromStdString(StatusTable::format(reply, false, false)), QString::fromStdString(expected));
    // Named alone, a service waiting for another still names it from the whole list.
    nlohmann::json alone = reply;
    // The reply now holds just "web", so the name of its dependency can come only from the list
    // passed as the fourth argument. Without that list the id is printed instead.
    alone["services"] = nlohmann::json::array({ reply["services"][1] });
    QVERIFY(StatusTable::format(alone, false, false, &reply).find("waiting for postgres") != std::string::npos);
    QVERIFY(StatusTable::format(alone, false, false).find("waiting for {pg}") != std::string::npos);
}

void TestStatusTable::shownStatesTakeTheirColour_data()
{
    // The text here is what the table shows, with its additions, and not the raw state from the
    // reply.
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("sgr");

    QTest::newRow("running (ready)") << "running (ready)"
                                     << "32";
    // The word "running" at the start would give green, so the health mark has to be looked at
    // before the state.
    QTest::newRow("running (unhealthy)") << "running (unhealthy)"
                                         << "31";
    QTest::newRow("waiting for a dependency") << "waiting for db"
                                              << "33";
    QTest::newRow("waiting for a dependency, unnamed") << "waitingForDependency"
                                                       << "33";
    QTest::newRow("failed, and why") << "failed (not found)"
                                     << "31";
    QTest::newRow("a service named unhealthy waited for") << "waiting for (unhealthy)"
                                                          << "31";
}

// What the table shows is coloured by the state it starts with, an unhealthy run by its health.
void TestStatusTable::shownStatesTakeTheirColour()
{
    QFETCH(QString, shown);
    QFETCH(QString, sgr);
    // What comes back is the bare number of the colour, here 32 for green, 33 for yellow or 31 for
    // red. The escape sequence around it is added when the table is written.
    QCOMPARE(QString::fromStdString(StatusTable::stateColour(shown.toStdString())), sgr);
}

void TestStatusTable::healthLines_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("lines");

    // A service without a health check gives no line at all, so a list without checks prints
    // nothing extra.
    QTest::newRow("no check") << QByteArray(R"({"services":[{"id":"{a}","name":"a","state":"running"}]})") << "";
    QTest::newRow("not probed yet") << QByteArray(
        R"({"services":[{"id":"{a}","name":"a","health":{"tcp":"h:1","last":null,"failuresInRow":0,)"
        R"("unhealthy":false}}]})") << "a: health not probed yet\n";
    // A count of 0 is not mentioned, and a missing "unhealthy" member is read as not unhealthy.
    QTest::newRow("ok") << QByteArray(
        R"({"services":[{"id":"{a}","name":"a","health":{"http":"http://h/","last":)"
        R"({"at":"2027-01-03T10:00:00.000Z","ok":true,"text":"HTTP 200"},"failuresInRow":0}}]})")
                        << "a: health last probed 2027-01-03T10:00:00.000Z, ok: HTTP 200\n";
    QTest::newRow("failed, in a row, unhealthy, text escaped")
        << QByteArray(R"({"services":[{"id":"{a}","name":"a","health":{"exec":["x"],"last":)"
                      R"({"at":"2027-01-03T10:00:00.000Z","ok":false,"text":"exit 1\u001b[2J"},"failuresInRow":4,)"
                      R"("unhealthy":true}},{"id":"{b}","name":"b"}]})")
        << "a: health last probed 2027-01-03T10:00:00.000Z, failed: exit 1\\x1b[2J; 4 failed in a row; unhealthy\n";
    // With an empty text the colon is dropped too, so the line doesn't end in a dangling ": ". The
    // count is shown from the first failure on.
    QTest::newRow("failed, without a text, once")
        << QByteArray(R"({"services":[{"id":"{a}","name":"a","health":{"tcp":"h:1","last":)"
                      R"({"at":"t","ok":false,"text":""},"failuresInRow":1,"unhealthy":false}}]})")
        << "a: health last probed t, failed; 1 failed in a row\n";
    // A wrong shape gives an empty text here, whereas StatusTable::format() refuses the same kind
    // of reply with an exit code.
    QTest::newRow("a reply of another shape") << QByteArray(R"({"services":{}})") << "";
}

void TestStatusTable::healthLines()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, lines);
    QCOMPARE(QString::fromStdString(StatusTable::healthLines(nlohmann::json::parse(reply.toStdString()))), lines);
}

void TestStatusTable::columnsLineUp_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("ASCII") << "db";
    QTest::newRow("Chinese") << "数据库服务";
    QTest::newRow("Chinese and ASCII") << "日志collector";
    QTest::newRow("full-width letters") << "ＡＢＣ";
    QTest::newRow("Hangul") << "서비스";
    // Each accent is a character of its own that takes no column. Counting it as one would push
    // the rest of the row to the right.
    QTest::newRow("combining accents") << "cafe\u0301 de\u0301ja\u0300";
    QTest::newRow("emoji") << "🚀 launcher";
    QTest::newRow("a line end in the name") << "two\nlines";
    QTest::newRow("a right-to-left override") << "evil\u202Etxt.exe";
    QTest::newRow("a long name") << QString(60, 'x');
}

void TestStatusTable::columnsLineUp()
{
    QFETCH(QString, name);
    nlohmann::json reply = nlohmann::json::parse(kReply);
    reply["services"][1]["name"] = name.toStdString();
    const QStringList lines = QString::fromStdString(StatusTable::format(reply)).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 5);
    // The header's words each start a column; every cell of a row starts or ends where the header's does.
    const std::vector<std::size_t> header = columnStarts(lines.first().toStdString());
    // The nine headings are single words, so each opens one column. A heading of two words would
    // still count once, as one blank doesn't split a cell.
    QCOMPARE(header.size(), std::size_t(9));
    const std::size_t width = TerminalText::displayWidth(lines.first().toStdString());
    for (const QString& line : lines) {
        // The last column is aligned to the right, so every row must end exactly where the header
        // does. A name measured wrongly makes its row longer or shorter than that.
        QCOMPARE(TerminalText::displayWidth(line.toStdString()), width);
        QVERIFY2(!line.contains('\n') && !line.contains(QChar(0x202E)), qPrintable(line));
    }
    const std::vector<std::size_t> row = columnStarts(lines[2].toStdString());
    QCOMPARE(row.front(), std::size_t(0));
    // Just the first three columns are aligned to the left and start where their headings do. The
    // figures are aligned to the right, so their starts vary with their length and are covered by
    // the width check above.
    QCOMPARE(row[1], header[1]); // the id, just after the name
    QCOMPARE(row[2], header[2]);
}

void TestStatusTable::replyShapes_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("table"); // empty: refused with exit code 1

    QTest::newRow("no services: the header alone")
        << QByteArray(R"({"services":[]})") << "NAME  ID  STATE  PID  UPTIME  RESTARTS  EXIT  CPU  MEM\n";
    // Whole numbers may arrive as floating point and are printed without a fraction. The uptime is
    // cut, not rounded: 59999.6 ms stays at 59s. The CPU figure may pass 100, and a stopping
    // service still shows its figures.
    QTest::newRow("figures as floating point")
        << QByteArray(R"({"services":[{"id":"i","name":"n","state":"stopping","pid":7.0,"uptimeMs":59999.6,)"
                      R"("restarts":1.0,"lastExitCode":143.0,"cpuPercent":250,"residentBytes":1023}]})")
        << "NAME  ID  STATE     PID  UPTIME  RESTARTS  EXIT     CPU    MEM\n"
           "n     i   stopping    7     59s         1   143  250.0%  1023B\n";
    // Floating-point values too large for a 64-bit integer must become "-", since converting them
    // would be undefined behaviour in C++. The two extreme integers are printed exactly, and the
    // second of them fits only an unsigned type.
    QTest::newRow("figures beyond any a service has")
        << QByteArray(R"({"services":[{"id":"i","name":"n","state":"running","pid":1.5e300,"uptimeMs":-1e308,)"
                      R"("restarts":-9223372036854775808,"lastExitCode":18446744073709551615,"cpuPercent":1e308,)"
                      R"("residentBytes":1e19}]})")
        << "NAME  ID  STATE    PID  UPTIME              RESTARTS                  EXIT  CPU  MEM\n"
           "n     i   running    -       -  -9223372036854775808  18446744073709551615    -    -\n";
    // A member of the wrong type costs its own cell and no more, so the rest of the row is still
    // shown. Compare the last row of this table, where an entry that isn't an object refuses the
    // whole reply.
    QTest::newRow("members of the wrong type")
        << QByteArray(R"({"services":[{"id":1,"name":null,"state":"running","pid":"12","uptimeMs":"1"}]})")
        << "NAME  ID  STATE    PID  UPTIME  RESTARTS  EXIT  CPU  MEM\n"
           "-     -   running    -       -         -     -    -    -\n";
    QTest::newRow("not an object") << QByteArray(R"("services")") << "";
    QTest::newRow("an error object") << QByteArray(R"({"code":1,"desc":"error"})") << "";
    QTest::newRow("an entry that is not an object") << QByteArray(R"({"services":[1]})") << "";
}

void TestStatusTable::replyShapes()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, table);
    std::string formatted;
    const CtlFailure failure
        = failureOf([&] { formatted = StatusTable::format(nlohmann::json::parse(reply.toStdString())); });
    // An empty expected table marks a refusal. It can't be mistaken for a real result, since even
    // a reply with no services prints the header.
    if (table.isEmpty()) {
        QCOMPARE(failure.exitCode(), kExitFailed);
    } else {
        QCOMPARE(failure.exitCode(), -1);
        QCOMPARE(QString::fromStdString(formatted), table);
    }
}

void TestStatusTable::displayWidth_data()
{
    // The texts are byte arrays because a QString could not carry the malformed UTF-8 of the last
    // rows.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("width");

    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("ASCII") << QByteArray("web-1") << 5;
    QTest::newRow("Chinese") << QByteArray("示例服务") << 8;
    QTest::newRow("ideographic space") << QByteArray("\u3000") << 2;
    QTest::newRow("full-width A") << QByteArray("\uFF21") << 2;
    QTest::newRow("half-width katakana") << QByteArray("\uFF76") << 1;
    QTest::newRow("Hangul syllable") << QByteArray("\uD55C") << 2;
    QTest::newRow("CJK extension B") << QByteArray("\U00020000") << 2;
    QTest::newRow("emoji") << QByteArray("\U0001F680") << 2;
    QTest::newRow("Latin with accents") << QByteArray("é ü") << 3;
    QTest::newRow("combining acute") << QByteArray("e\u0301") << 1;
    // Both special characters are invisible, so just the two letters count.
    QTest::newRow("zero-width joiner and space") << QByteArray("a\u200Db\u200B") << 2;
    QTest::newRow("variation selector") << QByteArray("\u2764\uFE0F") << 1;
    QTest::newRow("Cyrillic") << QByteArray("сервис") << 6;
    // The literal is split because a hex escape in C++ takes all the hex digits that follow:
    // "\xffb" would be one escape that is too large. The bad byte counts as one column here,
    // though printable() writes it with four characters.
    QTest::newRow("a byte that is not UTF-8") << QByteArray("a\xff"
                                                            "b")
                                              << 3;
    QTest::newRow("a cut sequence") << QByteArray("\xe4\xb8") << 2;
    // This is a two-byte spelling of "/", which UTF-8 forbids. Each of its bytes counts by itself,
    // as in the cut sequence above and the surrogate below.
    QTest::newRow("an overlong slash") << QByteArray("\xc0\xaf") << 2;
    QTest::newRow("an encoded surrogate") << QByteArray("\xed\xa0\x80") << 3;
}

void TestStatusTable::displayWidth()
{
    QFETCH(QByteArray, text);
    QTEST(int(TerminalText::displayWidth(text.toStdString())), "width");
}

void TestStatusTable::printable_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("shown");

    QTest::newRow("plain") << QByteArray("web 1") << QByteArray("web 1");
    QTest::newRow("Chinese kept") << QByteArray("示例服务") << QByteArray("示例服务");
    QTest::newRow("escape sequence") << QByteArray("\x1b[2J") << QByteArray("\\x1b[2J");
    // Control characters below 0x80 are written as \x and two hex digits, the tab and the line
    // ends included, so that a name stays in one cell of one row.
    QTest::newRow("line end, tab, carriage return") << QByteArray("a\nb\tc\r") << QByteArray("a\\x0ab\\x09c\\x0d");
    QTest::newRow("DEL") << QByteArray("a\x7f") << QByteArray("a\\x7f");
    QTest::newRow("C1 control") << QByteArray("a\xc2\x9b"
                                              "1m")
                                << QByteArray("a\\u009b1m");
    // Characters that reorder the text around them would let a name be displayed as a different
    // one, so they are spelled out although they aren't control codes.
    QTest::newRow("right-to-left override") << QByteArray("a\u202Eb") << QByteArray("a\\u202eb");
    QTest::newRow("isolate") << QByteArray("a\u2066b") << QByteArray("a\\u2066b");
    QTest::newRow("line separator") << QByteArray("a\u2028b") << QByteArray("a\\u2028b");
    QTest::newRow("not UTF-8") << QByteArray("a\xff\xfe") << QByteArray("a\\xff\\xfe");
    // The length is given because the constructor that takes a plain C string would stop at the
    // NUL and leave just "a".
    QTest::newRow("NUL") << QByteArray("a\0b", 3) << QByteArray("a\\x00b");
}

void TestStatusTable::printable()
{
    QFETCH(QByteArray, text);
    QTEST(QByteArray::fromStdString(TerminalText::printable(text.toStdString())), "shown");
}

void TestStatusTable::printableLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("shown");

    QTest::newRow("plain") << QByteArray("心跳 1") << QByteArray("心跳 1");
    // Once a colour has passed, a reset is added at the end of the line, so that the colour of
    // this line can't run into the next. The reset in the middle doesn't count, as another colour
    // follows it.
    QTest::newRow("colours pass, reset at the end") << QByteArray("\x1b[1;31mred\x1b[0m and \x1b[38;5;208mmore")
                                                    << QByteArray("\x1b[1;31mred\x1b[0m and \x1b[38;5;208mmore\x1b[0m");
    QTest::newRow("colour with sub-parameters")
        << QByteArray("\x1b[38:2::255:0:0mx") << QByteArray("\x1b[38:2::255:0:0mx\x1b[0m");
    // The added reset depends on an SGR having passed at all and not on its effect, so even a line
    // that has just reset itself gets one.
    QTest::newRow("an empty SGR is a reset") << QByteArray("\x1b[mx") << QByteArray("\x1b[mx\x1b[0m");
    // The tab is escaped by printable() but kept here, since a log line has no columns after it to
    // push aside.
    QTest::newRow("tab kept") << QByteArray("a\tb") << QByteArray("a\tb");
    // Sequences other than SGR lose their escape byte to the spelling \x1b, and what follows is
    // left readable. Without that byte the terminal treats the rest as plain text.
    QTest::newRow("clipboard write (OSC 52)")
        << QByteArray("\x1b]52;c;cm0gLXJmIH4=\x07") << QByteArray("\\x1b]52;c;cm0gLXJmIH4=\\x07");
    QTest::newRow("title (OSC 0), ended by ST")
        << QByteArray("\x1b]0;PWNED\x1b\\") << QByteArray("\\x1b]0;PWNED\\x1b\\");
    QTest::newRow("clear screen, cursor moves")
        << QByteArray("\x1b[2J\x1b[H\x1b[1A") << QByteArray("\\x1b[2J\\x1b[H\\x1b[1A");
    QTest::newRow("private mode (alternate screen)") << QByteArray("\x1b[?1049h") << QByteArray("\\x1b[?1049h");
    // The final "m" never comes, so this is not a whole colour sequence. Passed through, it would
    // take the next characters printed as its own.
    QTest::newRow("an SGR cut short") << QByteArray("\x1b[31") << QByteArray("\\x1b[31");
    // The search for the final "m" is bounded: 80 digits are past the bound, and the whole run is
    // treated as text.
    QTest::newRow("an SGR too long for any real one")
        << QByteArray("\x1b[") + QByteArray(80, '1') + "m" << QByteArray("\\x1b[") + QByteArray(80, '1') + "m";
    // These would let a line overwrite its own beginning or ring the terminal, so they are spelled
    // out like other control characters.
    QTest::newRow("carriage return, backspace, bell")
        << QByteArray("safe\rfake\b\a") << QByteArray("safe\\x0dfake\\x08\\x07");
    QTest::newRow("C1 CSI") << QByteArray("\xc2\x9b"
                                          "2J")
                            << QByteArray("\\u009b2J");
    QTest::newRow("right-to-left override") << QByteArray("a\u202Eb") << QByteArray("a\\u202eb");
    QTest::newRow("not UTF-8") << QByteArray("a\xff") << QByteArray("a\\xff");
}

void TestStatusTable::printableLine()
{
    QFETCH(QByteArray, text);
    QTEST(QByteArray::fromStdString(TerminalText::printableLine(text.toStdString())), "shown");
}

void TestStatusTable::shortened_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QByteArray>("shown");

    QTest::newRow("fits") << QByteArray("abcd") << 4 << QByteArray("abcd");
    // The mark takes one of the columns allowed, so a limit of 4 leaves three letters and the
    // mark.
    QTest::newRow("one too many") << QByteArray("abcde") << 4 << QByteArray("abc…");
    // After "ab" and the mark one column is left, which is too narrow for a character of two. The
    // result is 3 columns wide, so it may fall short of the limit but not pass it.
    QTest::newRow("a wide character is not split") << QByteArray("ab示例") << 4 << QByteArray("ab…");
    QTest::newRow("wide characters up to the mark") << QByteArray("示例服务") << 5 << QByteArray("示例…");
    // The text is nine bytes and six characters long but three columns wide, so it fits and gets
    // no mark.
    QTest::newRow("combining marks stay with their letter")
        << QByteArray("e\u0301e\u0301e\u0301") << 3 << QByteArray("e\u0301e\u0301e\u0301");
    QTest::newRow("one column") << QByteArray("abc") << 1 << QByteArray("…");
}

void TestStatusTable::shortened()
{
    QFETCH(QByteArray, text);
    QFETCH(int, columns);
    const std::string shown = TerminalText::shortened(text.toStdString(), std::size_t(columns));
    QTEST(QByteArray::fromStdString(shown), "shown");
    // The bound is checked apart from the expected text, so a new row with a mistaken expectation
    // can't let a result through that is too wide.
    QVERIFY(TerminalText::displayWidth(shown) <= std::size_t(columns));
}

// Each row is padded to the widest cell of its column: one name of a megabyte among a thousand services would make
// the table a gigabyte.
void TestStatusTable::longCellsDoNotWidenEveryRow()
{
    // A list holding one pair whose first part is a string becomes a JSON object, here with
    // "services" as its one key.
    nlohmann::json reply = { { "services", nlohmann::json::array() } };
    for (int i = 0; i < 1000; ++i)
        reply["services"].push_back({ { "id", std::to_string(i) }, { "name", "n" }, { "state", "stopped" } });
    // The two long cells stand in different rows and columns. The id would grow fourfold when
    // escaped, to 400000 characters, so the cut has to hold for the escaped form too.
    reply["services"][0]["name"] = std::string(1024 * 1024, 'x');
    reply["services"][1]["id"] = std::string(100000, '\x1b');
    const std::string table = StatusTable::format(reply);
    // If names are cut at 200 columns, the name column of 1001 lines comes to about 200 KB. Padded
    // to the uncut name it would take about 1 GB, so the bound tells the two apart with room to
    // spare.
    QVERIFY2(table.size() < 1024 * 1024, std::to_string(table.size()).c_str());
    const QStringList lines = QString::fromStdString(table).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1001);
    // The cell is 199 letters and the mark, 200 columns in all, followed by the gap and the id
    // "0".
    QVERIFY(lines[1].startsWith(QString(199, 'x') + QStringLiteral("…  0 ")));
    QVERIFY(lines[2].contains(QStringLiteral("\\x1b\\x1b")));
    // The row with the cut id is as wide as the header, so the cut is measured on the escaped text
    // that is printed.
    QCOMPARE(TerminalText::displayWidth(lines[2].toStdString()), TerminalText::displayWidth(lines[0].toStdString()));
}

void TestStatusTable::uptime_data()
{
    QTest::addColumn<qint64>("milliseconds");
    QTest::addColumn<QString>("shown");

    // The two largest units are shown and the rest is dropped, never rounded up: 59999 ms is 59s,
    // and the day begins at exactly 86400000 ms. The smaller unit has two digits, as in 1m00s, so
    // that the width changes little.
    QTest::newRow("0") << qint64(0) << "0s";
    QTest::newRow("under a second") << qint64(999) << "0s";
    QTest::newRow("59 s") << qint64(59999) << "59s";
    QTest::newRow("a minute") << qint64(60000) << "1m00s";
    QTest::newRow("59m59s") << qint64(3599999) << "59m59s";
    QTest::newRow("an hour") << qint64(3600000) << "1h00m";
    QTest::newRow("23h59m") << qint64(86399999) << "23h59m";
    QTest::newRow("a day") << qint64(86400000) << "1d00h";
    // The suffix LL is needed because 400 days are 34560000000 ms, more than a 32-bit int holds.
    QTest::newRow("400 days") << qint64(400LL * 86400000 + 5 * 3600000) << "400d05h";
    // A clock set back could give a negative span, and it is shown as 0s without a sign.
    QTest::newRow("negative") << qint64(-5000) << "0s";
}

void TestStatusTable::uptime()
{
    QFETCH(qint64, milliseconds);
    QTEST(QString::fromStdString(StatusTable::formatUptime(milliseconds)), "shown");
}

void TestStatusTable::bytes_data()
{
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("shown");

    // Below 1024 the count is exact and has no decimal. From there on the units step by 1024 and
    // have one decimal.
    QTest::newRow("0") << 0.0 << "0B";
    QTest::newRow("1023") << 1023.0 << "1023B";
    QTest::newRow("1 KiB") << 1024.0 << "1.0K";
    QTest::newRow("1.5 KiB") << 1536.0 << "1.5K";
    // 1048575 bytes are 1023.999 KiB, which would be rounded to "1024.0K". The unit has to be
    // chosen with the rounding in mind, so the result is 1.0M.
    QTest::newRow("just under a MiB rounds up") << 1048575.0 << "1.0M";
    QTest::newRow("15 MiB") << 15728640.0 << "15.0M";
    QTest::newRow("2 GiB") << 2147483648.0 << "2.0G";
    // The product starts with a double, so the whole of it is worked out in floating point and
    // can't overflow an int.
    QTest::newRow("5 TiB") << 5.0 * 1024 * 1024 * 1024 * 1024 << "5.0T";
    QTest::newRow("negative") << -1.0 << "0B";
}

void TestStatusTable::bytes()
{
    QFETCH(double, bytes);
    QTEST(QString::fromStdString(StatusTable::formatBytes(bytes)), "shown");
}

// Each state in its colour, the columns as wide as without: the escapes take no column. A state this program does not
// know is shown plain.
void TestStatusTable::colouredStates_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("sgr"); // empty: no colour

    QTest::newRow("running") << "running"
                             << "32";
    QTest::newRow("starting") << "starting"
                              << "33";
    QTest::newRow("stopping") << "stopping"
                              << "33";
    QTest::newRow("waiting") << "waiting"
                             << "33";
    QTest::newRow("failed") << "failed"
                            << "31";
    QTest::newRow("gave up") << "gaveUp"
                             << "31";
    // Stopped is a normal state and stays without a colour, as does the unknown one below.
    QTest::newRow("stopped") << "stopped"
                             << "";
    QTest::newRow("a state added later") << "ready"
                                         << "";
}

void TestStatusTable::colouredStates()
{
    QFETCH(QString, state);
    QFETCH(QString, sgr);
    // The inner lists become objects because each of their parts is a pair that begins with a
    // string. The second service is stopped, so one table holds a coloured and a plain row.
    const nlohmann::json reply { { "services",
                                   { { { "id", "{a}" }, { "name", "web" }, { "state", state.toStdString() } },
                                     { { "id", "{b}" }, { "name", "db" }, { "state", "stopped" } } } } };
    const std::string plain = StatusTable::format(reply);
    const std::string coloured = StatusTable::format(reply, true);
    // The expected text is the plain table with the escapes put around one word. All other bytes
    // must be equal, which shows that the padding was worked out without counting the escapes.
    std::string expected = plain;
    if (!sgr.isEmpty()) {
        // The search starts at the id "{a}", which stands just before the state in its row, so
        // that no earlier text can be taken for it.
        const std::size_t at = expected.find(state.toStdString(), expected.find("{a}"));
        expected.replace(at, std::size_t(state.size()),
                         "\x1b[" + sgr.toStdString() + "m" + state.toStdString() + "\x1b[0m");
    }
    QCOMPARE(QString::fromStdString(coloured), QString::fromStdString(expected));
    // This checks the header without colours and ids. The state column is as wide as the longer of
    // "stopped", which is 7 letters, and the state of this row. "STATE" fills 5 of that, so
    // "starting" adds 3 blanks.
    QCOMPARE(QString::fromStdString(StatusTable::format(reply, false, false)).split('\n').first(),
             QStringLiteral("NAME  STATE%1  PID  UPTIME  RESTARTS  EXIT  CPU  MEM")
                 .arg(QString(std::max(7, int(state.size())) - 5, ' ')));
}

// top's order: the busiest first, services without the figure last, ties in the list's order.
void TestStatusTable::topOrder_data()
{
    QTest::addColumn<bool>("byMemory");
    QTest::addColumn<QStringList>("names");

    // By CPU, b and c tie at 7.0 and keep their order, then come a with 0.5 and e with 0. A real
    // zero goes before d, whose figure is null, so a missing value isn't treated as 0. By memory,
    // d has no such member and is again last.
    QTest::newRow("by CPU") << false << QStringList { "b", "c", "a", "e", "d" };
    QTest::newRow("by memory") << true << QStringList { "a", "b", "c", "e", "d" };
}

void TestStatusTable::topOrder()
{
    QFETCH(bool, byMemory);
    const nlohmann::json list = nlohmann::json::parse(R"({"services":[
        {"id":"{1}","name":"a","state":"running","cpuPercent":0.5,"residentBytes":9000},
        {"id":"{2}","name":"b","state":"running","cpuPercent":7.0,"residentBytes":100},
        {"id":"{3}","name":"c","state":"running","cpuPercent":7.0,"residentBytes":100},
        {"id":"{4}","name":"d","state":"stopped","cpuPercent":null},
        {"id":"{5}","name":"e","state":"running","cpuPercent":0,"residentBytes":1}]})");
    QStringList names;
    // The result has the shape of the reply, so it can be given to the table like any other list.
    const nlohmann::json shown = TopScreen::sorted(list, byMemory ? TopScreen::Order::Memory : TopScreen::Order::Cpu);
    for (const nlohmann::json& service : shown["services"])
        names << QString::fromStdString(service["name"].get<std::string>());
    QTEST(names, "names");
    // The list goes in unsorted, so the order of the rows shows that lines() sorts by itself. The
    // last argument is a notice to show above the table.
    const std::vector<std::string> lines = TopScreen::lines(list, TopScreen::Order::Memory, "no reply in time");
    QCOMPARE(QString::fromStdString(lines.at(0)),
             QStringLiteral("tendwell-ctl top: 5 services, sorted by memory   (c: CPU, m: memory, q: quit)"));
    // The notice takes the second line and moves the table down by one, which is why the header is
    // looked for at index 2.
    QCOMPARE(QString::fromStdString(lines.at(1)), QStringLiteral("! no reply in time"));
    QVERIFY(QString::fromStdString(lines.at(2)).startsWith("NAME  STATE"));
    // Service a is first here because it uses the most memory. By CPU it would have been third.
    QVERIFY(QString::fromStdString(lines.at(3)).startsWith("a     running"));
}

QTEST_APPLESS_MAIN(TestStatusTable)
#include "tst_statustable.moc"
