/*
 * Drives ConfigFile against service.conf files in a temporary folder and checks three things: the
 * table a load gives, the exact bytes a change writes back, and the messages a failure leaves. A
 * typical test writes a file, loads it with LoadConf(), which makes it the file that later changes
 * rewrite, then adds, edits or removes services and reads the file back. Expected layouts come
 * from golden files. Messages arrive by two ways, standard error, caught by StderrCapture for part
 * of a test, and the log, caught by one LogCapture for the whole run and emptied before every
 * test.
 */
#include "ConfigDocument.h"
#include "ConfigFile.h"
#include "support/FileContent.h"
#include "support/FileSizeLimit.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

namespace
{

QByteArray golden(const QString& name)
{
    return readFile(QStringLiteral(TENDWELL_GOLDEN_DIR "/") + name);
}

// A service with everything set but autorestart, which keeps the default of ServiceInfo. The name
// also goes into the program path: "服务一" gives "C:/程序/服务一.exe". The golden files hold these
// values, so a change here needs new golden files.
ServiceInfo record(const QString& id, const QString& name)
{
    ServiceInfo info;
    info.id = id;
    info.name = name;
    info.bin = QStringLiteral("C:/程序/%1.exe").arg(name);
    info.args = QStringLiteral("-p 1");
    info.encode = QStringLiteral("UTF-8");
    info.autostart = true;
    return info;
}

// Arrays inside one another, as many as levels says: nesting(2) is "[[]]".
QByteArray nesting(int levels)
{
    return QByteArray(levels, '[') + QByteArray(levels, ']');
}

// Standard error of this process while it lives, where ConfigFile writes its lowest-level failures.
class StderrCapture final
{
public:
    // Keeps a duplicate of the real standard error before the descriptor is pointed at the file.
    // The redirection is at descriptor level, so it holds for whatever in this process writes to
    // standard error.
    StderrCapture()
        : m_saved(::dup(STDERR_FILENO))
    {
        // Text buffered before the capture belongs to the real standard error and must leave
        // before the switch.
        std::fflush(stderr);
        // The file has no handle until it is open.
        m_file.open();
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    // A failing QVERIFY or QCOMPARE returns from the test in the middle; the destructor then gives
    // standard error back.
    ~StderrCapture() { restore(); }
    Q_DISABLE_COPY_MOVE(StderrCapture)

    QByteArray text()
    {
        // Ends the capture, so text() is called once, after the last write of interest. Restoring
        // first also flushes, which brings buffered text into the file before it is read.
        restore();
        // The redirected descriptor shares its position with the file, which therefore stands
        // behind the last byte written.
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    void restore()
    {
        // Already restored by text(); the destructor then has nothing left to do.
        if (m_saved < 0)
            return;
        // Still redirected at this point, so buffered text lands in the file and not on the real
        // standard error.
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    // The real standard error, or -1 once it has been put back.
    int m_saved;
};

} // namespace

class TestConfigFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_log = std::make_unique<LogCapture>(); }
    void init();
    void loadConf_data();
    void loadConf();
    void loadConfListsTheFileOrder_data();
    void loadConfListsTheFileOrder();
    void layout_data();
    void layout();
    void loadAfterRewriteKeepsText();
    void deepestMembersSurviveChanges_data();
    void deepestMembersSurviveChanges();
    void foreignBytesBlockChanges();
    void failedSaveKeepsOldFile_data();
    void failedSaveKeepsOldFile();
    void changesBeforeLoadFail();
    void unicodePath();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }

    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<QTemporaryDir> m_dir;
};

// QTest calls this before every data row too, so each starts with an empty log and an empty
// folder. Replacing m_dir deletes the folder of the row before.
void TestConfigFile::init()
{
    LogCapture::clear();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// stderrPart is what standard error must begin with, and an empty one demands that nothing is
// written there. debugPart only has to occur in some log line, and an empty one is not checked.
void TestConfigFile::loadConf_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("names"); // in table order
    QTest::addColumn<QString>("stderrPart");
    QTest::addColumn<QString>("debugPart");

    const QByteArray a = R"({"id": "{a}", "name": "A", "bin": "a", "args": "", "encode": "GBK", "autostart": true,
        "autorestart": false})";
    const QByteArray b = R"({"id": "{b}", "name": "B", "bin": "b", "args": "", "encode": "GBK", "autostart": false,
        "autorestart": true})";
    // The variants copy an element before replace(), which changes the array it is called on. This
    // one has the id of a and another name, to tell which of two duplicates was kept.
    const QByteArray a2 = QByteArray(a).replace("\"A\"", "\"A2\"");
    const QByteArray chinese = QByteArray(a).replace("\"A\"", "\"服务\"");
    const QByteArray incomplete = QByteArray(b).replace("\"encode\": \"GBK\",", "");
    // A number where the name should be a string.
    const QByteArray wrongType = QByteArray(b).replace("\"B\"", "5");
    const auto list = [](const QByteArray& elements) { return "{\"service\": [" + elements + "]}"; };

    QTest::newRow("empty object") << true << QByteArray("{}") << true << QStringList() << ""
                                  << "";
    QTest::newRow("only a line end") << true << QByteArray("\n") << false << QStringList() << "parse error "
                                     << "";
    // Unlike a lone line end, an empty file is not reported as a parse error: standard error stays
    // empty and only the log tells of the failure.
    QTest::newRow("empty file") << true << QByteArray() << false << QStringList() << ""
                                << "LoadConf failed";
    QTest::newRow("missing file") << false << QByteArray() << false << QStringList() << "file open failed "
                                  << "LoadConf failed";
    QTest::newRow("empty list") << true << list("") << true << QStringList() << ""
                                << "";
    QTest::newRow("table in id order, not file order")
        << true << list(b + "," + a) << true << QStringList { "A", "B" } << ""
        << "";
    // Both elements have the id {a}; the name A, not A2, shows that the later one is dropped.
    QTest::newRow("duplicate id keeps the first") << true << list(a + "," + a2) << true << QStringList { "A" } << ""
                                                  << "";
    QTest::newRow("byte-order mark") << true << "\xef\xbb\xbf" + list(a) << true << QStringList { "A" } << ""
                                     << "";
    QTest::newRow("raw UTF-8 name") << true << list(chinese) << true << QStringList { QStringLiteral("服务") } << ""
                                    << "";
    // The number in the message is the element's place in the list, counted from 0. The element
    // after it must still load.
    QTest::newRow("incomplete element skipped")
        << true << list(incomplete + "," + a) << true << QStringList { "A" } << ""
        << "LoadConf skipped incomplete service 0";
    QTest::newRow("wrong member type skipped") << true << list(wrongType + "," + a) << true << QStringList { "A" } << ""
                                               << "LoadConf skipped incomplete service 0";
    QTest::newRow("service not a list") << true << QByteArray(R"({"service": {}})") << false << QStringList() << ""
                                        << "LoadConf failed";
    QTest::newRow("top level not an object") << true << QByteArray("[]") << false << QStringList() << ""
                                             << "LoadConf failed";

    // A service element sits three levels deep, a top-level member one.
    const int limit = ConfigDocument::kMaxDepth;
    const QString tooDeep = QStringLiteral("parse error nesting deeper than %1 levels").arg(limit);
    // The document, the list and the service account for three levels, so the member gets the
    // rest: for 10 levels, nesting(7) inside those three.
    const auto deepService = [&](int levels) {
        return list(QByteArray(a).replace("\"id\"", "\"deep\": " + nesting(levels - 3) + ", \"id\""));
    };
    // Only the document itself lies around this member: for 10 levels, nesting(9).
    const auto deepTop
        = [&](int levels) { return "{\"deep\": " + nesting(levels - 1) + ", \"service\": [" + a + "]}"; };
    QTest::newRow("nested as deep as allowed in a service")
        << true << deepService(limit) << true << QStringList { "A" } << ""
        << "";
    QTest::newRow("nested one level too deep in a service")
        << true << deepService(limit + 1) << false << QStringList() << tooDeep << "";
    QTest::newRow("nested as deep as allowed at top level")
        << true << deepTop(limit) << true << QStringList { "A" } << ""
        << "";
    QTest::newRow("nested one level too deep at top level")
        << true << deepTop(limit + 1) << false << QStringList() << tooDeep << "";
    // Far beyond the limit the refusal must be the same message as for one level too many, not a
    // crash from a recursion that follows the input.
    QTest::newRow("nested 100000 levels deep in a service")
        << true << deepService(100000) << false << QStringList() << tooDeep << "";
    QTest::newRow("nested 100000 levels deep at top level")
        << true << deepTop(100000) << false << QStringList() << tooDeep << "";

    // Bytes that are not UTF-8 cost the element that holds them, and only that one. The escaped quotes of c, which
    // comes first, must not make the search for strings lose its place.
    const QByteArray c = R"({"id": "{c}", "name": "C \"q\" \\", "bin": "c", "args": "", "encode": "GBK",
        "autostart": true, "autorestart": false})";
    // Expected wherever b is spoiled: its neighbours on both sides. The name of c is unescaped
    // here, with real quotes and one backslash at its end.
    const QStringList ac { "A", QStringLiteral("C \"q\" \\") };
    const QString skippedB = QStringLiteral("LoadConf skipped service 1 with bytes that are not UTF-8");
    // The spoiled b stands between c and a, so it is element 1, and a loads only if reading picks
    // up again at the right place behind it.
    const auto withB = [&](const QByteArray& badB) { return list(c + "," + badB + "," + a); };
    QTest::newRow("not UTF-8: a name") << true << withB(QByteArray(b).replace("\"B\"", "\"B\xff\"")) << true << ac << ""
                                       << skippedB;
    // The bad string is the last thing before the closing brace, so the element's end comes
    // directly after it.
    QTest::newRow("not UTF-8: the last string of a service")
        << true << withB(QByteArray(b).replace("true}", "true, \"z\": \"\xff\"}")) << true << ac << "" << skippedB;
    QTest::newRow("not UTF-8: a lone continuation byte in the program")
        << true << withB(QByteArray(b).replace("\"b\"", "\"\x80\"")) << true << ac << "" << skippedB;
    // A three-byte sequence without its last byte. The closing quote stands where that byte should
    // be and must still be seen as the end of the string.
    QTest::newRow("not UTF-8: a sequence cut short in the arguments")
        << true << withB(QByteArray(b).replace("\"args\": \"\"", "\"args\": \"\xe4\xb8\"")) << true << ac << ""
        << skippedB;
    QTest::newRow("not UTF-8: an overlong form in an unknown member")
        << true << withB(QByteArray(b).replace("\"id\"", "\"note\": \"\xc0\x80\", \"id\"")) << true << ac << ""
        << skippedB;
    QTest::newRow("not UTF-8: a surrogate in a member name")
        << true << withB(QByteArray(b).replace("\"id\"", "\"\xed\xa0\x80\": 1, \"id\"")) << true << ac << ""
        << skippedB;
    QTest::newRow("not UTF-8: beyond U+10FFFF inside a nested member")
        << true << withB(QByteArray(b).replace("\"id\"", "\"x\": {\"y\": [\"\xf4\x90\x80\x80\"]}, \"id\"")) << true
        << ac << "" << skippedB;
    // The nested object and the empty list go into c, the element before the bad one. Counting
    // them as services would shift the number in the message, which must stay 1.
    QTest::newRow("not UTF-8: after nested members of an earlier service")
        << true
        << withB(QByteArray(b).replace("\"B\"", "\"\xfe\"")).replace("\"{c}\"", "\"{c}\", \"x\": [{\"y\": \"z\"}, []]")
        << true << ac << "" << skippedB;
    // The bytes belong to no service, so none is lost; the log still tells of them.
    QTest::newRow("not UTF-8: an unknown top-level member")
        << true << "{\"title\": \"\xff\", \"service\": [" + a + "," + b + "]}" << true << QStringList { "A", "B" } << ""
        << "holds bytes that are not UTF-8";
    // b loses its closing brace to take one more member, which holds the bad byte. Of two members
    // with one name the later counts, so A loads and b, bad bytes and all, plays no part.
    QTest::newRow("not UTF-8: an earlier service list, which the later one replaces")
        << true << "{\"service\": [" + b.left(b.size() - 1) + ", \"x\": \"\xff\"}], \"service\": [" + a + "]}" << true
        << QStringList { "A" } << ""
        << "holds bytes that are not UTF-8";
    // The counterpart of the rows above: characters next to the refused ones, up to U+10FFFF
    // itself, must load unchanged, so that the check does not refuse too much.
    QTest::newRow("UTF-8 at the edges of its ranges")
        << true
        << list(QByteArray(a).replace(
               "\"A\"",
               "\"\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\xf0\x90\x80\x80"
               "\xf4\x8f\xbf\xbf\""))
        << true
        << QStringList { QString::fromUtf8("\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf"
                                           "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf") }
        << ""
        << "";
    // Outside a string there is no element to give up, so the whole document fails to parse.
    QTest::newRow("not UTF-8 outside a string") << true << "\xff" + list(a) << false << QStringList() << "parse error "
                                                << "";

    // Read as bytes: a NUL does not end the text early, and a carriage return is never dropped.
    QTest::newRow("NUL after the document, more after it")
        << true << list(a) + QByteArray(1, '\0') + list(b) << false << QStringList()
        << "parse error a NUL byte at offset " + QString::number(list(a).size()) << "";
    // The check compares the beginning of the message, so the offset can be left out here.
    QTest::newRow("NUL at the very end") << true << list(a) + QByteArray(1, '\0') << false << QStringList()
                                         << "parse error a NUL byte at offset "
                                         << "";
    // JSON does not allow a raw control character in a string. If the file were read in a way that
    // drops carriage returns, this would load as "AB" instead of failing.
    QTest::newRow("raw carriage return inside a string")
        << true << list(QByteArray(a).replace("\"A\"", "\"A\rB\"")) << false << QStringList() << "parse error "
        << "";
    QTest::newRow("escaped carriage return inside a string")
        << true << list(QByteArray(a).replace("\"A\"", "\"A\\rB\"")) << true << QStringList { "A\rB" } << ""
        << "";
    // The first replace() turns the "\r\n" between the elements into "\r\r\n" while it converts
    // the other line ends; the second one takes the doubled character back out.
    QTest::newRow("CRLF line ends") << true << list(a + ",\r\n" + b).replace("\n", "\r\n").replace("\r\r", "\r") << true
                                    << QStringList { "A", "B" } << ""
                                    << "";
}

void TestConfigFile::loadConf()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    QFETCH(bool, ok);
    QFETCH(QStringList, names);
    QFETCH(QString, stderrPart);
    QFETCH(QString, debugPart);

    const QString file = path(QStringLiteral("service.conf"));
    // Without this the file does not exist, which is a different failure from an empty one.
    if (exists)
        QVERIFY(writeFile(file, content));
    ConfigFile config;
    ServiceMap table;
    // Starts after the file is written and ends with text() below, so what the checks print goes
    // to the real standard error.
    StderrCapture stderrCapture;
    QCOMPARE(config.LoadConf(file, table), ok);
    const QString errors = QString::fromLocal8Bit(stderrCapture.text());

    QStringList loaded;
    for (const ServiceInfo& info : qAsConst(table)) {
        loaded.append(info.name);
        // A freshly loaded service has no process yet, so neither state of a run may be set.
        QVERIFY(!info.running && !info.restartPending);
    }
    QCOMPARE(loaded, names);
    // The message must stand at the very start and be closed by a line end; between the two, the
    // parser's own words are not pinned down.
    if (stderrPart.isEmpty())
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
    else
        QVERIFY2(errors.startsWith(stderrPart) && errors.endsWith(QLatin1Char('\n')), qPrintable(errors));
    if (!debugPart.isEmpty())
        QVERIFY2(LogCapture::countContaining(debugPart) > 0, qPrintable(LogCapture::lines().join('\n')));
    // The path is taken as soon as the file has content, even content that does not parse.
    QCOMPARE(config.path(), content.isEmpty() ? QString() : file);
}

// The table is sorted by id, so it cannot tell in which order the file lists the services. These
// rows check the separate list that LoadConf() fills for that.
void TestConfigFile::loadConfListsTheFileOrder_data()
{
    QTest::addColumn<QByteArray>("services");
    QTest::addColumn<QStringList>("order");

    const auto element = [](const char* id, const char* name) {
        return QByteArray(R"({"id": ")") + id + R"(", "name": ")" + name
            + R"(", "bin": "b", "args": "", "encode": "GBK", "autostart": false, "autorestart": false})";
    };
    // File order c, a, b; a list taken from the table would give a, b, c.
    QTest::newRow("as listed, not by id") << element("{c}", "C") + "," + element("{a}", "A") + "," + element("{b}", "B")
                                          << QStringList { "{c}", "{a}", "{b}" };
    QTest::newRow("a repeated id keeps its first place")
        << element("{b}", "B") + "," + element("{a}", "A") + "," + element("{b}", "B2") << QStringList { "{b}", "{a}" };
    // An element with nothing but an id is incomplete, so it may appear neither in the table nor
    // in the list.
    QTest::newRow("a skipped element has no place")
        << QByteArray(R"({"id": "{x}"})") + "," + element("{a}", "A") << QStringList { "{a}" };
}

void TestConfigFile::loadConfListsTheFileOrder()
{
    QFETCH(QByteArray, services);
    QFETCH(QStringList, order);

    const QString file = path(QStringLiteral("service.conf"));
    QVERIFY(writeFile(file, "{\"service\": [" + services + "]}"));
    ConfigFile config;
    ServiceMap table;
    QStringList listed;
    // The third argument is optional, and the other tests load without it.
    QVERIFY(config.LoadConf(file, table, &listed));
    QCOMPARE(listed, order);
    // Equal sizes rule out an id that is listed but not in the table, or the other way round.
    QCOMPARE(table.keys().size(), order.size());
}

// The operations of a row run in order on one ConfigFile, each on the file the one before has
// written, and only the final content is compared.
void TestConfigFile::layout_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<QString>("expected");

    const QByteArray start = golden(QStringLiteral("start.conf"));
    const QByteArray duplicates = golden(QStringLiteral("duplicates.conf"));
    QTest::newRow("first add creates the list") << QByteArray("{}") << QStringList { "add" } << "first_add.conf";
    QTest::newRow("add keeps other members") << start << QStringList { "add" } << "after_add.conf";
    QTest::newRow("edit keeps id and extra members") << start << QStringList { "add", "edit" } << "after_edit.conf";
    QTest::newRow("remove") << start << QStringList { "add", "edit", "remove" } << "after_remove.conf";
    // An unknown id is no failure: the edit reports success and rewrites the file with its
    // services unchanged, in the layout of any other save.
    QTest::newRow("edit of an unknown id only re-lays out") << start << QStringList { "edit unknown" } << "relaid.conf";
    QTest::newRow("edit acts on the first duplicate") << duplicates << QStringList { "edit" } << "duplicates_edit.conf";
    QTest::newRow("remove acts on the first duplicate")
        << duplicates << QStringList { "remove" } << "duplicates_remove.conf";
}

void TestConfigFile::layout()
{
    QFETCH(QByteArray, start);
    QFETCH(QStringList, operations);
    QFETCH(QString, expected);

    const QString file = path(QStringLiteral("service.conf"));
    QVERIFY(writeFile(file, start));
    ConfigFile config;
    ServiceMap table;
    QVERIFY(config.LoadConf(file, table));

    const ServiceInfo added = record(QStringLiteral("{a}"), QStringLiteral("服务一"));
    // The id passed to EditService() decides; the one in the record must not reach the file, where
    // "{ignored}" would differ from the golden text.
    ServiceInfo edited = record(QStringLiteral("{ignored}"), QStringLiteral("第二"));
    // Two blanks, to show that arguments are stored as typed and not split and joined again.
    edited.args = QStringLiteral("a  b");
    edited.encode = QStringLiteral("GBK");
    edited.autostart = false;
    edited.autorestart = true;
    for (const QString& operation : operations) {
        // Whether a row contains "add" also tells which file it started from, and so which id
        // exists: for "add", "edit", "remove" the edit goes to {b} and the removal to {a}, while a
        // lone "edit" or "remove" goes to the duplicated {d}.
        if (operation == QLatin1String("add"))
            QVERIFY(config.AddService(added));
        else if (operation == QLatin1String("edit"))
            QVERIFY(
                config.EditService(operations.contains("add") ? QStringLiteral("{b}") : QStringLiteral("{d}"), edited));
        else if (operation == QLatin1String("edit unknown"))
            QVERIFY(config.EditService(QStringLiteral("{zzz}"), edited));
        else if (operation == QLatin1String("remove"))
            QVERIFY(config.RemoveService(operations.contains("add") ? QStringLiteral("{a}") : QStringLiteral("{d}")));
    }

    const QByteArray want = golden(expected);
    // A golden file that cannot be read must not pass as an expectation.
    QVERIFY(!want.isEmpty());
    // The golden file itself must be what the JSON library prints with an indentation of four, plus one line end.
    QCOMPARE(QByteArray::fromStdString(nlohmann::json::parse(want.toStdString()).dump(4) + '\n'), want);
    QCOMPARE(readFile(file), want);
}

// The other half of layout(): what a rewrite has produced is read back with the values that went
// in. The expected texts are those of the added and edited records there, so the two tests change
// together.
void TestConfigFile::loadAfterRewriteKeepsText()
{
    const QString file = path(QStringLiteral("service.conf"));
    QVERIFY(writeFile(file, golden(QStringLiteral("after_edit.conf"))));
    ConfigFile config;
    ServiceMap table;
    QVERIFY(config.LoadConf(file, table));
    // In id order, as the table gives them.
    QCOMPARE(table.keys(), QStringList({ "{a}", "{b}" }));
    const ServiceInfo a = table.value(QStringLiteral("{a}"));
    QCOMPARE(a.name, QStringLiteral("服务一"));
    QCOMPARE(a.bin, QStringLiteral("C:/程序/服务一.exe"));
    QCOMPARE(a.args, QStringLiteral("-p 1"));
    QVERIFY(a.autostart && !a.autorestart);
    const ServiceInfo b = table.value(QStringLiteral("{b}"));
    QCOMPARE(b.name, QStringLiteral("第二"));
    QCOMPARE(b.args, QStringLiteral("a  b"));
    QCOMPARE(b.encode, QStringLiteral("GBK"));
    QVERIFY(!b.autostart && b.autorestart);
}

void TestConfigFile::deepestMembersSurviveChanges_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QString>("deepMember"); // a JSON pointer

    // Left without its closing brace, so that a row can append one more member before closing it.
    const QByteArray service = R"({"id": "{d}", "name": "D", "bin": "d", "args": "", "encode": "GBK",
        "autostart": true, "autorestart": false)";
    const int limit = ConfigDocument::kMaxDepth;
    // The member fills the depth up to the limit: three levels around it here, one in the row
    // below. Anything a rewrite wrapped around it would make the file fail its next load.
    QTest::newRow("in a service") << "{\"service\": [" + service + ", \"deep\": " + nesting(limit - 3) + "}]}"
                                  << "/service/0/deep";
    QTest::newRow("at top level") << "{\"deep\": " + nesting(limit - 1) + ", \"service\": [" + service + "}]}"
                                  << "/deep";
}

// Every kind of change rewrites the whole document, so a member that the program does not know has
// to pass through three rewrites unchanged.
void TestConfigFile::deepestMembersSurviveChanges()
{
    QFETCH(QByteArray, start);
    QFETCH(QString, deepMember);

    const QString file = path(QStringLiteral("service.conf"));
    QVERIFY(writeFile(file, start));
    ConfigFile config;
    ServiceMap table;
    QVERIFY(config.LoadConf(file, table));
    QVERIFY(config.AddService(record(QStringLiteral("{a}"), QStringLiteral("一"))));
    QVERIFY(config.EditService(QStringLiteral("{d}"), record(QStringLiteral("{d}"), QStringLiteral("二"))));
    // Takes away what was added above, which leaves {d} at index 0 for the pointers below.
    QVERIFY(config.RemoveService(QStringLiteral("{a}")));

    const nlohmann::json::json_pointer pointer(deepMember.toStdString());
    const nlohmann::json written = nlohmann::json::parse(readFile(file).toStdString());
    // Compared as parsed values, since the rewrite lays out the text differently from the start.
    QVERIFY(written.at(pointer) == nlohmann::json::parse(start.toStdString()).at(pointer));
    // The new name proves that the edit reached the file; otherwise the unchanged member could
    // simply come from a file that was never rewritten.
    QCOMPARE(QString::fromStdString(written.at(nlohmann::json::json_pointer("/service/0/name")).get<std::string>()),
             QStringLiteral("二"));
    // Emptied so that the keys checked below can only come from the second load.
    table.clear();
    QVERIFY(config.LoadConf(file, table));
    QCOMPARE(table.keys(), QStringList { "{d}" });
}

// A file that holds bytes that are not UTF-8 loads what it can, but is never rewritten: the rewrite would change
// those bytes. Each refusal says why.
void TestConfigFile::foreignBytesBlockChanges()
{
    const QString file = path(QStringLiteral("service.conf"));
    const QByteArray content = QByteArray(golden(QStringLiteral("start.conf"))).replace("\"nested\"", "\"n\xff\"");
    // If the golden file no longer held "nested", nothing would be replaced and the test would run
    // on a file without foreign bytes.
    QVERIFY(content != golden(QStringLiteral("start.conf")));
    QVERIFY(writeFile(file, content));
    ConfigFile config;
    ServiceMap table;
    StderrCapture stderrCapture;
    QVERIFY(config.LoadConf(file, table));
    // firstKey() below needs a table with at least one entry.
    QVERIFY(!table.isEmpty());

    const ServiceInfo added = record(QStringLiteral("{a}"), QStringLiteral("服务一"));
    QVERIFY(!config.AddService(added));
    QVERIFY(!config.EditService(table.firstKey(), added));
    QVERIFY(!config.RemoveService(table.firstKey()));
    QCOMPARE(readFile(file), content);
    // Hidden files are listed too, so a temporary file left behind by a refused save would show.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("service.conf") });
    QCOMPARE(
        LogCapture::countContaining(QStringLiteral("holds bytes that are not UTF-8, which a rewrite would change")), 3);
    // The refusals go to the log alone.
    QCOMPARE(stderrCapture.text(), QByteArray());
}

void TestConfigFile::failedSaveKeepsOldFile_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("disk full while writing") << "full";
    QTest::newRow("target is a directory") << "directory";
    QTest::newRow("folder missing") << "missing folder";
}

// Three ways to make a save fail, with one demand for each: the file loaded at the start keeps its
// bytes and no other file stays in the folder.
void TestConfigFile::failedSaveKeepsOldFile()
{
    QFETCH(QString, how);

    const QString file = path(QStringLiteral("service.conf"));
    const QByteArray old = golden(QStringLiteral("start.conf"));
    QVERIFY(writeFile(file, old));
    ConfigFile config;
    ServiceMap table;
    QVERIFY(config.LoadConf(file, table));
    // The name goes into the program path as well, so the new content is far larger than the 1024
    // bytes allowed below and the write fails partway.
    ServiceInfo big = record(QStringLiteral("{a}"), QString(4000, QLatin1Char('x')));

    if (how == QLatin1String("full")) {
        if (!FileSizeLimit::available())
            QSKIP("Windows has no file size limit to play a full disk with");
        const FileSizeLimit limit(1024);
        QVERIFY(!config.AddService(big));
    } else if (how == QLatin1String("directory")) {
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("sub")));
        // Points the loaded ConfigFile at another target, so SaveConf() is called directly with an
        // empty document.
        config.setPath(path(QStringLiteral("sub")));
        QVERIFY(!config.SaveConf(nlohmann::json::object()));
        // The directory must not have been replaced by a file.
        QVERIFY(QFileInfo(path(QStringLiteral("sub"))).isDir());
    } else {
        config.setPath(path(QStringLiteral("none/service.conf")));
        QVERIFY(!config.SaveConf(nlohmann::json::object()));
        // A save does not create the missing folder.
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("none"))));
    }
    QCOMPARE(readFile(file), old);
    // A half-written temporary file would show up here, even a hidden one. The folder "sub" is not
    // listed, since only files are asked for.
    const QStringList left = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(left, QStringList { QStringLiteral("service.conf") });
}

// Without a load there is no path, so a change has no file to work on and must fail instead of
// creating one.
void TestConfigFile::changesBeforeLoadFail()
{
    ConfigFile config;
    StderrCapture stderrCapture;
    QVERIFY(!config.AddService(record(QStringLiteral("{a}"), QStringLiteral("a"))));
    QVERIFY(!config.EditService(QStringLiteral("{a}"), record(QStringLiteral("{a}"), QStringLiteral("a"))));
    QVERIFY(!config.RemoveService(QStringLiteral("{a}")));
    // One line for each of the three calls, with the blank before the line end as part of the
    // text.
    QCOMPARE(stderrCapture.text(), QByteArray("file open failed \n").repeated(3));
    QVERIFY(LogCapture::countContaining(QStringLiteral("AddService failed")) > 0);
    QVERIFY(LogCapture::countContaining(QStringLiteral("RemoveService failed")) > 0);
}

// A folder name with Chinese characters and a blank has to work for loading and for saving. The
// same record added to the same "{}" as in the first row of layout() must give the same golden
// file.
void TestConfigFile::unicodePath()
{
    const QString folder = path(QStringLiteral("配置 目录"));
    QVERIFY(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/service.conf");
    QVERIFY(writeFile(file, "{}"));
    ConfigFile config;
    ServiceMap table;
    QVERIFY(config.LoadConf(file, table));
    QVERIFY(config.AddService(record(QStringLiteral("{a}"), QStringLiteral("服务一"))));
    QCOMPARE(readFile(file), golden(QStringLiteral("first_add.conf")));
}

QTEST_GUILESS_MAIN(TestConfigFile)
#include "tst_configfile.moc"
