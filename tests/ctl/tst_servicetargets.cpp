// Which services a NAME, ID or all means: names exactly, ids with or without braces, several matches refused with
// exit code 2 and every candidate listed, none with exit code 1.
#include "ServiceSelector.h"

#include "CtlTestSupport.h"

#include <nlohmann/json.hpp>

// Runs ServiceSelector against one fixed list of services whose names and ids are chosen to
// collide. The rows give what a user may type and either the ids that must be chosen or the exit
// code and the exact message of the refusal. Further tables cover the guessing of near names, the
// reading of a service list from JSON, and the writing of an id into a URL path. Results are
// compared as ids, because two services share a name, and in order, because the order of the list
// decides ties.
class TestServiceTargets : public QObject
{
    Q_OBJECT

private slots:
    void selects_data();
    void selects();
    void refuses_data();
    void refuses();
    void likelyNames_data();
    void likelyNames();
    void selectsEach_data();
    void selectsEach();
    void replyShapes_data();
    void replyShapes();
    void pathSegments_data();
    void pathSegments();
};

namespace
{

// The ids differ in their last digit alone, so a match on less than the whole id would find
// several of them.
const char kWeb1[] = "{aaaaaaaa-0000-4000-8000-000000000001}";
const char kWeb2[] = "{aaaaaaaa-0000-4000-8000-000000000002}";
const char kDb[] = "{aaaaaaaa-0000-4000-8000-000000000003}";
const char kChinese[] = "{aaaaaaaa-0000-4000-8000-000000000004}";
// The id of the service whose name is "all", the same word that can also stand for every service.
const char kAll[] = "{aaaaaaaa-0000-4000-8000-000000000005}";
// Named as another service's id is written.
const char kLookalike[] = "{aaaaaaaa-0000-4000-8000-000000000006}";
// Two names that differ in case alone.
const char kCacheUpper[] = "{aaaaaaaa-0000-4000-8000-000000000007}";
const char kCacheLower[] = "{aaaaaaaa-0000-4000-8000-000000000008}";

// The order matters: "all" must return the services in it, and messages and guesses use it to
// settle ties. A service added here also changes the rows that list every id.
std::vector<ServiceRef> fixture()
{
    return { { kWeb1, "web" },         { kWeb2, "web" },        { kDb, "db" },
             { kChinese, "示例服务" }, { kAll, "all" },         { kLookalike, "aaaaaaaa-0000-4000-8000-000000000003" },
             { kCacheUpper, "Cache" }, { kCacheLower, "cache" } };
}

QStringList idsOf(const std::vector<ServiceRef>& services)
{
    QStringList ids;
    for (const ServiceRef& service : services)
        ids << QString::fromStdString(service.id);
    return ids;
}

} // namespace

void TestServiceTargets::selects_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("allowAll");
    QTest::addColumn<QStringList>("ids");

    QTest::newRow("a name") << "db" << true << QStringList { kDb };
    QTest::newRow("a Chinese name") << "示例服务" << false << QStringList { kChinese };
    QTest::newRow("a braced id") << kWeb1 << false << QStringList { kWeb1 };
    QTest::newRow("an id without braces") << "aaaaaaaa-0000-4000-8000-000000000002" << false << QStringList { kWeb2 };
    // The hex digits of an id match in either case, and the result is the id as the list writes
    // it.
    QTest::newRow("an id in capitals") << "{AAAAAAAA-0000-4000-8000-000000000002}" << false << QStringList { kWeb2 };
    QTest::newRow("all, in the list's order")
        << "all" << true << QStringList { kWeb1, kWeb2, kDb, kChinese, kAll, kLookalike, kCacheUpper, kCacheLower };
    // With allowAll false the word has no special meaning and goes through the name lookup, which
    // finds the one service called "all".
    QTest::newRow("all where it is not allowed is a name") << "all" << false << QStringList { kAll };
    QTest::newRow("the service named all, by its id") << kAll << true << QStringList { kAll };
    // Case is set aside only after the exact lookup has found nothing. That is why "DB" finds "db"
    // here, while "cache" and "Cache" below each find their own service and are not refused as
    // ambiguous.
    QTest::newRow("a name in another case, when only one has it") << "DB" << false << QStringList { kDb };
    QTest::newRow("an exact name before one in another case") << "cache" << false << QStringList { kCacheLower };
    QTest::newRow("an exact name in capitals") << "Cache" << false << QStringList { kCacheUpper };
}

void TestServiceTargets::selects()
{
    QFETCH(QString, target);
    QFETCH(bool, allowAll);
    QTEST(idsOf(ServiceSelector::select(fixture(), target.toStdString(), allowAll)), "ids");
}

void TestServiceTargets::refuses_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("lines"); // of the message, in order

    // The first line gives the count, then each candidate follows in the list's order as two
    // blanks, name, two blanks, id, so that the id can be copied for the next try.
    QTest::newRow("a name two services have")
        << "web" << int(kExitUsage)
        << QStringList { "\"web\" matches 2 services; give the id of the one you mean:",
                         QStringLiteral("  web  ") + kWeb1, QStringLiteral("  web  ") + kWeb2 };
    // The text is the id of "db" without its braces and also the exact name of another service.
    // Neither reading wins over the other, so both are listed and nothing is chosen.
    QTest::newRow("a name that is another's id")
        << "aaaaaaaa-0000-4000-8000-000000000003" << int(kExitUsage)
        << QStringList {
               "\"aaaaaaaa-0000-4000-8000-000000000003\" matches 2 services; give the id of the one you mean:",
               QStringLiteral("  db  ") + kDb, QStringLiteral("  aaaaaaaa-0000-4000-8000-000000000003  ") + kLookalike
           };
    QTest::newRow("no such name") << "mail" << int(kExitFailed)
                                  << QStringList { "no service is named \"mail\" or has that id" };
    QTest::newRow("a name two services have in other cases")
        << "CACHE" << int(kExitUsage)
        << QStringList { "\"CACHE\" matches 2 services; give the id of the one you mean:",
                         QStringLiteral("  Cache  ") + kCacheUpper, QStringLiteral("  cache  ") + kCacheLower };
    // Two services are named "web", so setting case aside leaves two matches, and the refusal is
    // the same as for the exact name.
    QTest::newRow("a name two services have, in another case: nothing guessed")
        << "WEB" << int(kExitUsage)
        << QStringList { "\"WEB\" matches 2 services; give the id of the one you mean:",
                         QStringLiteral("  web  ") + kWeb1, QStringLiteral("  web  ") + kWeb2 };
    QTest::newRow("a near miss: the likely name, once for two services")
        << "we" << int(kExitFailed)
        << QStringList { "no service is named \"we\" or has that id; did you mean \"web\"?" };
    // Two swapped neighbours count as one edit. Counted as two replaced letters, "wbe" would be
    // too far from "web", as a target of three letters allows one edit.
    QTest::newRow("letters swapped") << "wbe" << int(kExitFailed)
                                     << QStringList {
                                            "no service is named \"wbe\" or has that id; did you mean \"web\"?"
                                        };
    // The last letter is the one edit from both names. A difference in case costs nothing, so they
    // tie and come in the list's order.
    QTest::newRow("several near, nearest first, case aside")
        << "cachd" << int(kExitFailed)
        << QStringList { "no service is named \"cachd\" or has that id; did you mean \"Cache\" or \"cache\"?" };
    QTest::newRow("a letter too many") << "dbx" << int(kExitFailed)
                                       << QStringList {
                                              "no service is named \"dbx\" or has that id; did you mean \"db\"?"
                                          };
    QTest::newRow("too far for a guess") << "postgres" << int(kExitFailed)
                                         << QStringList { "no service is named \"postgres\" or has that id" };
    // The start of an id is not taken as the id, even though every service in the list has an id
    // that begins this way.
    QTest::newRow("a part of an id") << "aaaaaaaa" << int(kExitFailed)
                                     << QStringList { "no service is named \"aaaaaaaa\" or has that id" };
    // The target is echoed in the message, so its escape byte must come out as the four characters
    // \x1b, or a mistyped name could clear the user's screen.
    QTest::newRow("a terminal escape in the name is shown escaped")
        << "\x1b[2Jx" << int(kExitFailed) << QStringList { "no service is named \"\\x1b[2Jx\" or has that id" };
}

void TestServiceTargets::refuses()
{
    QFETCH(QString, target);
    QFETCH(int, exitCode);
    QFETCH(QStringList, lines);
    const CtlFailure failure = failureOf([&] { ServiceSelector::select(fixture(), target.toStdString(), true); });
    QCOMPARE(failure.exitCode(), exitCode);
    // Splitting the whole message also checks its end: a trailing line end would add an empty
    // string and fail the comparison.
    QCOMPARE(QString::fromStdString(failure.what()).split('\n'), lines);
}

void TestServiceTargets::likelyNames_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("likely");

    const QStringList many { "servxxe", "servic", "servicex", "sarvice", "servise" };
    // The first name, "servxxe", is two edits away and the other four are one edit away. The limit
    // of three is then filled from those four in order, which leaves out "servise" as well.
    QTest::newRow("at most three, nearest first, ties in the list's order")
        << many << "service" << QStringList { "servic", "servicex", "sarvice" };
    // Six letters allow two edits: "worker" needs one swap, "wonker" the swap and one replaced
    // letter, and "wo" four deletions.
    QTest::newRow("within a third of the target's letters")
        << QStringList { "worker", "wonker", "wo" } << "workre" << QStringList { "worker", "wonker" };
    // A third of the 24 letters would allow eight edits, so it is the fixed limit of three that
    // keeps the second name out. The first one needs two.
    QTest::newRow("at most three edits, however long")
        << QStringList { "a-very-long-service-name", "a-very-long-sxxxxe-name" } << "a-very-long-servixx-name"
        << QStringList { "a-very-long-service-name" };
    QTest::newRow("four edits are too many, however long") << QStringList { "abcdefghijklmnop", "abcdefghijklmXYZ" }
                                                           << "abcdefghijklWXYZ" << QStringList { "abcdefghijklmXYZ" };
    QTest::newRow("none near") << QStringList { "web", "db" } << "queue" << QStringList {};
    QTest::newRow("an empty list") << QStringList {} << "web" << QStringList {};
}

void TestServiceTargets::likelyNames()
{
    QFETCH(QStringList, names);
    QFETCH(QString, target);
    std::vector<ServiceRef> services;
    // The id is the name in braces, which keeps the ids distinct as long as a row doesn't repeat a
    // name.
    for (const QString& name : names)
        services.push_back({ "{" + name.toStdString() + "}", name.toStdString() });
    QStringList likely;
    for (const std::string& name : ServiceSelector::likelyNames(services, target.toStdString()))
        likely << QString::fromStdString(name);
    QTEST(likely, "likely");
}

void TestServiceTargets::selectsEach_data()
{
    QTest::addColumn<QStringList>("targets");
    QTest::addColumn<QStringList>("ids");

    // An empty list of targets must not mean an empty result: it selects the same services as
    // "all" does.
    QTest::newRow("none: every service") << QStringList {}
                                         << QStringList { kWeb1, kWeb2,      kDb,         kChinese,
                                                          kAll,  kLookalike, kCacheUpper, kCacheLower };
    QTest::newRow("in the order named") << QStringList { "示例服务", "db" } << QStringList { kChinese, kDb };
    // Three spellings lead to the same service: its name, its id in capitals, and its name in
    // another case. Duplicates are told by the service found, not by the text given.
    QTest::newRow("one named twice, by name and id, taken once")
        << QStringList { "db", "{AAAAAAAA-0000-4000-8000-000000000003}", "DB" } << QStringList { kDb };
    QTest::newRow("all") << QStringList { "all" }
                         << QStringList { kWeb1, kWeb2, kDb, kChinese, kAll, kLookalike, kCacheUpper, kCacheLower };
}

void TestServiceTargets::selectsEach()
{
    QFETCH(QStringList, targets);
    QTEST(idsOf(ServiceSelector::selectEach(fixture(), toStrings(targets), true)), "ids");
}

void TestServiceTargets::replyShapes_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("count"); // -1: refused with exit code 1

    QTest::newRow("empty list") << QByteArray(R"({"services":[]})") << 0;
    // Unknown members are ignored, both in the entry and beside the list, so that a server which
    // adds some can still be read.
    QTest::newRow("members beyond id and name")
        << QByteArray(R"({"services":[{"id":"{x}","name":"a","state":"running","pid":12}],"more":1})") << 1;
    QTest::newRow("not an object") << QByteArray(R"([])") << -1;
    QTest::newRow("no services") << QByteArray(R"({"code":1,"desc":"error"})") << -1;
    QTest::newRow("services not a list") << QByteArray(R"({"services":{}})") << -1;
    // One bad entry refuses the whole reply; it is not skipped, because a service missing from the
    // list could turn an ambiguous name into a single match.
    QTest::newRow("an entry without a name") << QByteArray(R"({"services":[{"id":"{x}"}]})") << -1;
    QTest::newRow("an id that is a number") << QByteArray(R"({"services":[{"id":5,"name":"a"}]})") << -1;
}

void TestServiceTargets::replyShapes()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, count);
    std::vector<ServiceRef> services;
    // The list is assigned inside the lambda but declared outside it, so that it can be counted
    // afterwards. An exit code of -1 means that nothing was thrown.
    const CtlFailure failure
        = failureOf([&] { services = ServiceSelector::fromReply(nlohmann::json::parse(reply.toStdString())); });
    if (count < 0) {
        QCOMPARE(failure.exitCode(), kExitFailed);
    } else {
        QCOMPARE(failure.exitCode(), -1);
        QCOMPARE(int(services.size()), count);
    }
}

void TestServiceTargets::pathSegments_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("segment");

    QTest::newRow("braces dropped") << kWeb1 << "aaaaaaaa-0000-4000-8000-000000000001";
    QTest::newRow("no braces") << "aaaaaaaa-0000-4000-8000-000000000001"
                               << "aaaaaaaa-0000-4000-8000-000000000001";
    // The slashes and the question mark are percent-encoded, so the id can neither climb to
    // another path nor start a query. The dots stay as they are, since without a bare slash they
    // are plain text.
    QTest::newRow("a path in an id stays one segment") << "{../../metrics?x=1}"
                                                       << "..%2F..%2Fmetrics%3Fx%3D1";
    // Braces are dropped as a pair only. A lone one belongs to the id and is encoded as %7B.
    QTest::newRow("one brace is kept, encoded") << "{abc"
                                                << "%7Babc";
    // Each byte of the UTF-8 form is encoded by itself, so this one character becomes three
    // escapes.
    QTest::newRow("not ASCII") << "{服}"
                               << "%E6%9C%8D";
}

void TestServiceTargets::pathSegments()
{
    QFETCH(QString, id);
    QTEST(QString::fromStdString(ServiceSelector::pathSegment(id.toStdString())), "segment");
}

QTEST_APPLESS_MAIN(TestServiceTargets)
#include "tst_servicetargets.moc"
