// The logs folder and its files: made for their owner alone whatever the umask, and told apart from what cannot hold
// them (a file, a link to one, a folder its user may not write).
#include "LogFolder.h"

#include "support/FileContent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// The mask 07777 keeps the set-id and sticky bits along with the permissions, so 01777 reads back
// whole. stat follows a link, so the mode is that of its target. A failed stat gives -1, which
// equals no mode and so fails the comparison.
int modeOf(const QString& path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// The umask of the test, and given back: 0 lets through every bit a mode asks for.
class Umask final
{
public:
    // umask sets the new mask and returns the one before it, so a single call both changes and
    // saves it. The mask belongs to the whole process.
    explicit Umask(mode_t mask)
        : m_saved(::umask(mask))
    {
    }
    ~Umask() { ::umask(m_saved); }
    Q_DISABLE_COPY_MOVE(Umask)

private:
    mode_t m_saved;
};

// prepare() as an unprivileged user, in a child of its own: root writes in any folder whatever its mode.
int prepareAsNobody(const QString& dir)
{
    // The child ends with 0 if the folder can be written, 1 if prepare() refused it and 2 if the
    // user could not be changed. It leaves by _exit, so it runs no exit handlers and flushes no
    // buffers copied from the test.
    const pid_t child = ::fork();
    if (child == 0) {
        QString reason;
        // The group goes first: once the user is no longer root, setgid would be refused.
        const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(!dropped ? 2 : LogFolder::prepare(dir, &reason) ? 0 : 1);
    }
    int status = 0;
    // A failed fork gives -1, and waitpid(-1) would wait for any child, hence the test of child
    // before it. A child killed by a signal also yields -1.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Qt Test runs each private slot as a test; one ending in _data fills the rows with which its
// namesake is run, once per row.
class TestLogFolder : public QObject
{
    Q_OBJECT

private slots:
    void prepare_data();
    void prepare();
    void aFolderItsUserCannotWrite();
    void madeForTheOwnerAlone();
    void narrow_data();
    void narrow();
};

void TestLogFolder::prepare_data()
{
    QTest::addColumn<QString>("setUp"); // what is there before: "file", "link to file", "link to folder"
    QTest::addColumn<QString>("dir"); // within the test's folder
    QTest::addColumn<QString>("reason"); // empty: the folder can be written

    QTest::newRow("missing, with the folders above it") << ""
                                                        << "a/b/logs"
                                                        << "";
    QTest::newRow("there already") << "folder"
                                   << "logs"
                                   << "";
    QTest::newRow("a link to a folder") << "link to folder"
                                        << "logs"
                                        << "";
    QTest::newRow("a file") << "file"
                            << "logs"
                            << "is not a folder";
    QTest::newRow("a link to a file") << "link to file"
                                      << "logs"
                                      << "is not a folder";
    QTest::newRow("a dangling link") << "dangling link"
                                     << "logs"
                                     << "is not a folder";
    // Here "logs" is a file and the folder asked for lies below it, so the path cannot be made.
    QTest::newRow("a file on the way") << "file"
                                       << "logs/sub"
                                       << "is not a folder";
}

void TestLogFolder::prepare()
{
    QFETCH(QString, setUp);
    QFETCH(QString, dir);
    QFETCH(QString, reason);
    QTemporaryDir base;
    const QString logs = base.filePath(QStringLiteral("logs"));
    // An empty set-up matches no branch: nothing is made, and prepare() has to create a/b/logs
    // itself.
    if (setUp == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(logs));
    } else if (setUp == QLatin1String("file")) {
        QVERIFY(writeFile(logs, "not a folder"));
    } else if (setUp.startsWith(QLatin1String("link"))) {
        // Both link rows come here, and the last word chooses the target's kind. "dangling link"
        // starts with another word and so has its own branch.
        const QString target = base.filePath(QStringLiteral("target"));
        QVERIFY(setUp.endsWith(QLatin1String("folder")) ? QDir().mkpath(target) : writeFile(target, "a file"));
        QVERIFY(QFile::link(target, logs));
    } else if (setUp == QLatin1String("dangling link")) {
        // Nothing is ever made at "gone", so the link exists but leads nowhere.
        QVERIFY(QFile::link(base.filePath(QStringLiteral("gone")), logs));
    }
    QString told;
    const bool writable = LogFolder::prepare(base.filePath(dir), &told);
    if (reason.isEmpty()) {
        QVERIFY2(writable, qPrintable(told));
        QVERIFY(QFileInfo(base.filePath(dir)).isDir());
        // The file that tried it is gone again.
        QCOMPARE(QDir(base.filePath(dir)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    } else {
        QVERIFY(!writable);
        QVERIFY2(told.contains(reason), qPrintable(told));
    }
}

void TestLogFolder::aFolderItsUserCannotWrite()
{
    if (::geteuid() != 0)
        QSKIP("takes root, to become another user");
    QTemporaryDir base;
    // QTemporaryDir makes its folder for the owner alone; without read and search rights for
    // others, the unprivileged child could not reach the folders inside.
    QVERIFY(QFile::setPermissions(
        base.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    const QString readOnly = base.filePath(QStringLiteral("logs"));
    const QString open = base.filePath(QStringLiteral("open"));
    QCOMPARE(::mkdir(QFile::encodeName(readOnly).constData(), 0555), 0);
    QCOMPARE(::mkdir(QFile::encodeName(open).constData(), 0777), 0);
    // mkdir's mode is cut by the umask, with 022 from 0777 to 0755, while chmod sets it exactly.
    QCOMPARE(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    QCOMPARE(prepareAsNobody(readOnly), 1);
    // The counterpart with the same user and parent: it shows that the refusal above comes from
    // the folder's mode.
    QCOMPARE(prepareAsNobody(open), 0);
}

void TestLogFolder::madeForTheOwnerAlone()
{
    // With no mask to help, a mode of 0700 or 0600 below can only come from LogFolder. The object
    // needs a name: a temporary would restore the mask at the end of this statement.
    const Umask none(0);
    QTemporaryDir base;
    // 0705 differs from the 0700 given to new folders, so a change to the existing parent would
    // show.
    QVERIFY(QFile::setPermissions(
        base.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    QString reason;
    QVERIFY2(LogFolder::make(base.filePath(QStringLiteral("state/app/logs")), &reason), qPrintable(reason));
    for (const char* made : { "state", "state/app", "state/app/logs" })
        QCOMPARE(modeOf(base.filePath(QLatin1String(made))), 0700);
    // A folder that was there keeps its mode: it is the operator's.
    QCOMPARE(modeOf(base.path()), 0705);

    const QString path = base.filePath(QStringLiteral("state/app/logs/a.log"));
    // The first turn creates the file, the second opens an existing one and must add to it. Each
    // QFile closes at the end of its turn, which writes out its bytes before the next open.
    for (const char* line : { "one\n", "two\n" }) {
        QFile file;
        QVERIFY2(LogFolder::openToAppend(file, path, &reason), qPrintable(reason));
        QCOMPARE(file.write(line), qint64(4));
    }
    QCOMPARE(modeOf(path), 0600);
    QCOMPARE(readFile(path), QByteArray("one\ntwo\n"));

    // openToAppend() does not create the folder: with "none" absent it fails and passes on the
    // system's reason.
    QFile missing;
    QVERIFY(!LogFolder::openToAppend(missing, base.filePath(QStringLiteral("none/a.log")), &reason));
    QVERIFY2(reason.contains(QStringLiteral("No such file")), qPrintable(reason));
}

void TestLogFolder::narrow_data()
{
    QTest::addColumn<QString>("kind"); // "folder", "file" or "link"
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("after");
    QTest::addColumn<bool>("narrowed");

    QTest::newRow("as older versions made it") << "folder" << 0755 << 0700 << true;
    QTest::newRow("open to its group") << "folder" << 0770 << 0700 << true;
    // Only the bits of group and others go: 01777 without 0077 is 01700, so the sticky bit stays.
    QTest::newRow("sticky and open to all") << "folder" << 01777 << 01700 << true;
    QTest::newRow("private already") << "folder" << 0700 << 0700 << false;
    QTest::newRow("a file is left alone") << "file" << 0644 << 0644 << false;
    // The mode is that of the folder behind the link; following the link would turn it into 0700.
    QTest::newRow("a link is left alone, and its folder") << "link" << 0755 << 0755 << false;
}

void TestLogFolder::narrow()
{
    QFETCH(QString, kind);
    QFETCH(int, mode);
    QFETCH(int, after);
    QTemporaryDir base;
    const QString target = base.filePath(QStringLiteral("target"));
    if (kind == QLatin1String("file"))
        QVERIFY(writeFile(target, "x"));
    else
        QCOMPARE(::mkdir(QFile::encodeName(target).constData(), 0700), 0);
    // Set by chmod, since a umask of 022 would have made 0755 of a 0770 passed to mkdir.
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode_t(mode)), 0);
    QString given = target;
    if (kind == QLatin1String("link")) {
        given = base.filePath(QStringLiteral("logs"));
        QVERIFY(QFile::link(target, given));
    }
    QTEST(LogFolder::narrow(given), "narrowed");
    // Measured at the target and not at the given path, so the link row checks that the folder
    // behind it was left alone.
    QCOMPARE(modeOf(target), after);
}

QTEST_GUILESS_MAIN(TestLogFolder)
#include "tst_logfolder.moc"
