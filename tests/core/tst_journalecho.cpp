/*
 * Checks how a service's output becomes journal lines, first as pure formatting and then in a real
 * launch. The table cases hand an OutputBlock to JournalEcho::format and compare bytes. The launch
 * case connects a JournalEcho to a ServiceManage, runs a child process, and reads back what was
 * written to a temporary FILE. There the supervisor and the echo must be gone before the file is
 * read, and the file must outlive both.
 */
#include "JournalEcho.h"
#include "LaunchPlan.h"
#include "OutputBlock.h"
#include "ServiceManage.h"
#include "support/LogCapture.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <cstdio>
#include <memory>

// A read's lines as a journal takes them: each after the time it was read and the service's name.
class TestJournalEcho : public QObject
{
    Q_OBJECT

private slots:
    void formatsEveryLine_data();
    void formatsEveryLine();
    void aLaunchIsToldInJournalLines();
};

void TestJournalEcho::formatsEveryLine_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QByteArray>("expected"); // each line after the time

    QTest::newRow("one line") << QStringLiteral("ticker") << QByteArray("tick 1\n") << 1
                              << QByteArray("ticker: tick 1\n");
    QTest::newRow("a read of three") << QStringLiteral("示例服务") << QByteArray("a\nbb\n\xe4\xb8\xad\n") << 3
                                     << QByteArray("示例服务: a\n示例服务: bb\n示例服务: 中\n");
    // Each line-end character in the name turns into a space, so one output line cannot become
    // two: "two\nlines\r" gives "two lines " and then the colon, hence the blank before it.
    QTest::newRow("a line end in the name")
        << QStringLiteral("two\nlines\r") << QByteArray("x\n") << 1 << QByteArray("two lines : x\n");
    QTest::newRow("no whole line") << QStringLiteral("ticker") << QByteArray() << 0 << QByteArray();
}

void TestJournalEcho::formatsEveryLine()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, utf8);
    QFETCH(int, lines);
    QFETCH(QByteArray, expected);

    OutputBlock block;
    block.name = name;
    block.utf8 = utf8;
    block.lines = lines;
    // The QDateTime is built in local time and the expected text is that same local time, so the
    // case holds in any time zone. The single-digit 3 and 7 check the zero padding.
    block.readAtMsecs = QDateTime(QDate(2026, 12, 31), QTime(14, 3, 7, 123)).toMSecsSinceEpoch();
    const QByteArray time = "2026-12-31 14:03:07.123 ";
    QByteArray whole;
    // Splitting text that ends in a line end leaves an empty last piece, which is skipped. For the
    // row without a whole line that is the only piece, so the expected result stays empty, with no
    // time on its own.
    for (const QByteArray& line : expected.split('\n')) {
        if (!line.isEmpty())
            whole += time + line + '\n';
    }
    QCOMPARE(JournalEcho::format(block), whole);
}

void TestJournalEcho::aLaunchIsToldInJournalLines()
{
    // In place before the supervisor exists, so that the counts at the end cover everything logged
    // during the launch.
    const LogCapture log;
    QTemporaryDir dir;
    // Declared outside the block below because the echo gets only the raw pointer: the file must
    // still be open when the echo is destroyed. The deleter closes it, which also removes a
    // tmpfile.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), &std::fclose);
    QVERIFY(out);
    ServiceInfo info;
    info.id = QUuid::createUuid().toString(QUuid::WithBraces);
    info.name = QStringLiteral("svc");
    info.bin = QStringLiteral(TENDWELL_CHILD_PATH);
    info.args = QStringLiteral("--out hello\\n");
    info.encode = QStringLiteral("UTF-8");
    info.settings.workdir = dir.path();
    {
        // The block ends the echo first and then the supervisor, in reverse order of declaration,
        // so nothing writes to the file any more when it is read below.
        ServiceManage supervisor(dir.path());
        const JournalEcho echo(supervisor, out.get());
        bool ended = false;
        // Connected before the start so that the exit cannot be missed. The queued call runs from
        // the event loop, which QTRY_VERIFY_WITH_TIMEOUT keeps turning, and the flag stays set
        // whatever states follow.
        connect(
            &supervisor, &ServiceManage::sigProcessStateEvent, this,
            [&](const QString&, ProcessState state) { ended = ended || state == ProcessExited; }, Qt::QueuedConnection);
        supervisor.addService(info);
        supervisor.startService(info.id);
        QTRY_VERIFY_WITH_TIMEOUT(ended, 20000);
    }
    std::fflush(out.get());
    // A C stream that was written to must be flushed or repositioned before it is read; this also
    // goes back to the first byte.
    std::rewind(out.get());
    QByteArray written;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, out.get())) > 0;)
        written.append(buffer, int(got));
    // Every line is the time, the service's name and its text; the launch's lines are among them, nowhere else.
    const QRegularExpression journalLine(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} svc: (.*)$"));
    QStringList texts;
    for (const QByteArray& line : written.split('\n')) {
        if (line.isEmpty())
            continue;
        const QRegularExpressionMatch match = journalLine.match(QString::fromUtf8(line));
        QVERIFY2(match.hasMatch(), line.constData());
        texts << match.captured(1);
    }
    // Resolved from the same folder, program and arguments as the launch, so the expected line
    // follows the machine the test runs on.
    const QString candidate = LaunchPlan::resolve(dir.path(), info.bin, info.args).candidate;
    QVERIFY2(texts.contains(candidate), qPrintable(texts.join(QLatin1Char('\n'))));
    QVERIFY2(texts.filter(QStringLiteral(" === %1").arg(info.bin)).size() == 1,
             qPrintable(texts.join(QLatin1Char('\n'))));
    QVERIFY(texts.contains(QStringLiteral("exe path= %1").arg(info.bin)));
    QVERIFY(texts.contains(QStringLiteral("workdir= %1").arg(dir.path())));
    QVERIFY(texts.contains(QStringLiteral("hello")));
    // The launch's lines must be in the journal only: were they also sent to the application's own
    // log, the capture would count them here.
    QCOMPARE(LogCapture::countContaining(QStringLiteral("exe path=")), 0);
    QCOMPARE(LogCapture::countContaining(QStringLiteral("workdir=")), 0);
}

QTEST_GUILESS_MAIN(TestJournalEcho)
#include "tst_journalecho.moc"
