/*
 * Runs this executable again as a child process with an --emit switch and compares the child's
 * standard output byte for byte with the expected log lines. main() picks the role: a known switch
 * runs one emit function and returns, anything else runs the test cases. Parent and child share
 * helpers such as oddText() and kEchoedLines, so both sides work from the same input.
 */
#include "MessageHandler.h"

#include "OutputLog.h"

#include <QProcess>
#include <QtTest>

// Each case runs in a child copy of this test, so the handler writes to a real stdout and a
// fatal message can end the process.
namespace
{

// Passes one message straight to the handler with its type given as a number, then logs through
// qDebug() to cover the installed path too. With QtFatalMsg the first call ends the process, so
// the second line is not reached.
int emitInChild(int type, const char* text)
{
    qInstallMessageHandler(messageHandler);
    // All fields are filled in, so that one leaking into the output would break the comparison in
    // the parent.
    const QMessageLogContext context("some/file.cpp", 42, "void f()", "category");
    messageHandler(static_cast<QtMsgType>(type), context, QString::fromUtf8(text));
    qDebug() << "via" << QStringLiteral("qDebug") << 7;
    return 0;
}

// A lone surrogate and an embedded NUL: the bytes must be what the locale's codec makes, ending at the NUL.
QString oddText()
{
    QString text = QStringLiteral("odd ");
    text += QChar(0xd83d);
    text += QStringLiteral(" 中 ");
    text += QChar(0);
    text += QStringLiteral("after");
    return text;
}

int emitOddInChild()
{
    messageHandler(QtDebugMsg, QMessageLogContext(), oddText());
    return 0;
}

// The same messages, once line by line through the handler and once as lines made with its prefix.
const char* const kMessages[] = { "\"a\"", "\"中 \\u0001\"", "", "\"last\"" };

int emitLinesInChild(bool asBlock)
{
    if (!asBlock) {
        for (const char* message : kMessages)
            messageHandler(QtDebugMsg, QMessageLogContext(), QString::fromUtf8(message));
        return 0;
    }
    // The block must bring its own prefixes and newlines, as writeLines() is handed finished lines
    // in a single call.
    QByteArray lines;
    for (const char* message : kMessages)
        lines += QByteArray(debugPrefix()) + message + '\n';
    writeLines(lines.constData(), std::size_t(lines.size()));
    return 0;
}

// A flood's echo, then a message of the handler's own, then more echo left to the program's end.
constexpr int kEchoedLines = 20000;

QByteArray echoedBlock(int from, int count)
{
    QByteArray block;
    for (int n = from; n < from + count; ++n)
        block += "line " + QByteArray::number(n) + '\n';
    return block;
}

int emitEchoInChild()
{
    qInstallMessageHandler(messageHandler);
    OutputLog::setLinesSink(writeLines, debugPrefix());
    OutputLog::debugLines(echoedBlock(0, kEchoedLines));
    // Takes the handler's path rather than the sink's, yet must come out after all 20000 lines
    // logged before it.
    qWarning("after the flood");
    // Nothing is logged after these two lines, so the parent sees them only if they are written
    // out by the time the program ends.
    OutputLog::debugLines(echoedBlock(kEchoedLines, 2));
    return 0;
}

} // namespace

class TestMessageHandler : public QObject
{
    Q_OBJECT

private slots:
    void writesOneLinePerType_data();
    void writesOneLinePerType();
    void fatalWritesItsLineAndAborts();
    void writesTheLocaleBytesUpToANul();
    void writesABlockAsItsLinesOneByOne();
    void ownMessageFollowsTheEchoLoggedBefore();
};

void TestMessageHandler::writesOneLinePerType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("debug") << int(QtDebugMsg) << QByteArray("[DEBUG]: hello 你好\n");
    QTest::newRow("warning") << int(QtWarningMsg) << QByteArray("[WARN]: hello 你好\n");
    QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray("[ERROR]: hello 你好\n");
    QTest::newRow("info") << int(QtInfoMsg) << QByteArray("[INFO]: hello 你好\n");
    // Message types run from 0 to 4 (QtInfoMsg), so 5 and -1 lie just outside on either side. The
    // child's qDebug() line is still expected.
    QTest::newRow("unknown type writes nothing") << 5 << QByteArray();
    QTest::newRow("negative type writes nothing") << -1 << QByteArray();
}

void TestMessageHandler::writesOneLinePerType()
{
    QFETCH(int, type);
    QFETCH(QByteArray, line);

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), { "--emit", QString::number(type), "hello 你好" });
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    // The context (file, line, function, category) never shows; the stream's own items are
    // joined by blanks with strings quoted.
    QCOMPARE(child.readAllStandardOutput(), line + "[DEBUG]: via \"qDebug\" 7\n");
}

void TestMessageHandler::fatalWritesItsLineAndAborts()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), { "--emit", QString::number(QtFatalMsg), "boom" });
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // The output ends at the fatal line: the qDebug() call that follows in the child leaves no
    // trace.
    QCOMPARE(child.readAllStandardOutput(), QByteArray("Fatal: boom\n"));
}

void TestMessageHandler::writesTheLocaleBytesUpToANul()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), { "--emit-odd" });
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    // Building a QByteArray from constData() reads a C string, so the expected bytes stop at the
    // NUL and "after" is dropped.
    const QByteArray local = oddText().toLocal8Bit();
    QCOMPARE(child.readAllStandardOutput(), "[DEBUG]: " + QByteArray(local.constData()) + "\n");
}

void TestMessageHandler::writesABlockAsItsLinesOneByOne()
{
    QByteArray outputs[2];
    for (const bool asBlock : { false, true }) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), { asBlock ? "--emit-block" : "--emit-lines" });
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // The bool serves as index: 0 holds the output written line by line, 1 that of the block.
        outputs[asBlock] = child.readAllStandardOutput();
    }
    QCOMPARE(outputs[1], outputs[0]);
    // Fixed text as well, since two equal outputs could both be wrong. The empty message still
    // yields a line with the bare prefix.
    QCOMPARE(outputs[0], QByteArray("[DEBUG]: \"a\"\n[DEBUG]: \"中 \\u0001\"\n[DEBUG]: \n[DEBUG]: \"last\"\n"));
    QVERIFY(writesUtf8());
}

void TestMessageHandler::ownMessageFollowsTheEchoLoggedBefore()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), { "--emit-echo" });
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QByteArray expected;
    for (int n = 0; n < kEchoedLines + 2; ++n) {
        expected += "[DEBUG]: \"line " + QByteArray::number(n) + "\"\n";
        if (n == kEchoedLines - 1)
            expected += "[WARN]: after the flood\n";
    }
    QCOMPARE(child.readAllStandardOutput(), expected);
}

int main(int argc, char* argv[])
{
    // Switch and argument count must both match; otherwise the arguments go on to QTest::qExec()
    // as ordinary test options.
    if (argc == 2 && qstrcmp(argv[1], "--emit-echo") == 0)
        return emitEchoInChild();
    if (argc == 2 && (qstrcmp(argv[1], "--emit-lines") == 0 || qstrcmp(argv[1], "--emit-block") == 0))
        return emitLinesInChild(qstrcmp(argv[1], "--emit-block") == 0);
    if (argc == 2 && qstrcmp(argv[1], "--emit-odd") == 0)
        return emitOddInChild();
    if (argc == 4 && qstrcmp(argv[1], "--emit") == 0)
        return emitInChild(std::atoi(argv[2]), argv[3]);
    QCoreApplication app(argc, argv);
    TestMessageHandler test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_messagehandler.moc"
